#include "metrics/page_cache.h"

#include <utility>

namespace metrics {

std::shared_ptr<const HttpPage> PageCache::Page(Format format) {
  Entry& e = entries_[format];
  const std::lock_guard<std::mutex> hold(e.mutex);
  // Read before the rendering: an Invalidate during it renders once more.
  const std::uint64_t generation = generation_.load(std::memory_order_relaxed);
  if (e.page != nullptr && e.version == metrics_.Version() &&
      e.generation == generation) {
    return e.page;
  }
  std::uint64_t version = 0;
  const MetricsSnapshot snapshot = metrics_.Snapshot(&version);
  auto page = std::make_shared<HttpPage>();
  if (format == kOpenMetrics) {
    page->content_type = kOpenMetricsContentType;
    page->body = OpenMetricsText(snapshot, style_);
  } else {
    page->content_type = kPrometheusContentType;
    page->body = PrometheusText(snapshot, style_);
  }
  e.page = std::move(page);
  e.version = version;
  e.generation = generation;
  return e.page;
}

}  // namespace metrics
