#include "metrics/page_cache.h"

#include <utility>

#include "metrics/exposition.h"

namespace metrics {

std::shared_ptr<const HttpPage> PageCache::Page(Format format) {
  Entry& e = entries_[format];
  const std::lock_guard<std::mutex> hold(e.mutex);
  if (e.page != nullptr && e.version == metrics_.Version()) return e.page;
  std::uint64_t version = 0;
  const MetricsSnapshot snapshot = metrics_.Snapshot(&version);
  auto page = std::make_shared<HttpPage>();
  if (format == kOpenMetrics) {
    page->content_type = kOpenMetricsContentType;
    page->body = OpenMetricsText(snapshot);
  } else {
    page->content_type = kPrometheusContentType;
    page->body = PrometheusText(snapshot);
  }
  e.page = std::move(page);
  e.version = version;
  return e.page;
}

}  // namespace metrics
