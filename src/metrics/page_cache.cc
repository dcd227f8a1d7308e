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
  e.page.reset();
  std::string buffer;
  {
    const std::lock_guard<std::mutex> spare(spares_->mutex);
    if (!spares_->buffers.empty()) {
      buffer = std::move(spares_->buffers.back());
      spares_->buffers.pop_back();
    }
  }
  std::uint64_t version = 0;
  const MetricsSnapshot snapshot = metrics_.Snapshot(&version);
  std::shared_ptr<HttpPage> page(new HttpPage(), GiveBack{spares_});
  if (format == kOpenMetrics) {
    page->content_type = kOpenMetricsContentType;
    page->body = OpenMetricsText(snapshot, style_, std::move(buffer));
  } else {
    page->content_type = kPrometheusContentType;
    page->body = PrometheusText(snapshot, style_, std::move(buffer));
  }
  e.page = std::move(page);
  e.version = version;
  e.generation = generation;
  return e.page;
}

void PageCache::GiveBack::operator()(HttpPage* page) const {
  const std::unique_ptr<HttpPage> gone(page);
  const std::lock_guard<std::mutex> hold(spares->mutex);
  if (spares->buffers.empty()) spares->buffers.push_back(std::move(page->body));
}

}  // namespace metrics
