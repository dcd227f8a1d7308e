#include "metrics/page_cache.h"

#include <utility>

#include "metrics/gzip.h"
#include "metrics/negotiate.h"

namespace metrics {

std::shared_ptr<const HttpPage> PageCache::Page(Format format) {
  Entry& e = entries_[format];
  const std::lock_guard<std::mutex> hold(e.mutex);
  return Current(e, format, std::chrono::milliseconds(0));
}

std::shared_ptr<const HttpPage> PageCache::Serve(const PageAsk& ask) {
  const Format format =
      WantsOpenMetrics(ask.accept) ? kOpenMetrics : kPrometheus;
  Entry& e = entries_[format];
  const std::lock_guard<std::mutex> hold(e.mutex);
  std::shared_ptr<const HttpPage> page = Current(e, format, ask.recent);
  if (!ask.gzip || !GzipBuilt()) return page;
  if (e.gzip == nullptr) {
    std::string body = Gzip(page->body);
    if (body.empty()) return page;
    e.gzip = std::make_shared<const HttpPage>(
        HttpPage{page->content_type, std::move(body), "gzip", true});
  }
  return e.gzip;
}

std::shared_ptr<const HttpPage> PageCache::Current(
    Entry& e, Format format, std::chrono::milliseconds recent) {
  // Read before the rendering: an Invalidate during it renders once more.
  const std::uint64_t generation = generation_.load(std::memory_order_relaxed);
  if (e.page != nullptr && e.generation == generation &&
      (e.version == metrics_.Version() ||
       std::chrono::steady_clock::now() - e.made < recent)) {
    return e.page;
  }
  e.page.reset();
  e.gzip.reset();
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
  page->varies_by_encoding = GzipBuilt();
  e.page = std::move(page);
  e.made = std::chrono::steady_clock::now();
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
