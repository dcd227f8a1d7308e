/*
 * Keeps the last rendered page of each format, with its gzip form, and renders again when that
 * page is gone or out of date. Serve and Page pick an entry, hold its lock for the whole call, get
 * a page from Current and let Lend give up a big one. Asks for the same entry thus wait for one
 * rendering and can share it. Body buffers come back through GiveBack for a later rendering.
 */
#include "metrics/page_cache.h"

#include <utility>

#include "metrics/gzip.h"
#include "metrics/process.h"
#include "platform/memory.h"
#include "platform/process_stats.h"

namespace metrics {
namespace {

// The page as given, its trailer followed by the process families.
PageSpec WithProcess(PageSpec spec) {
  // The old trailer moves into the new one; the process figures are read at each rendering, not
  // here.
  spec.trailer = [trailer = std::move(spec.trailer)](PageFormat format) {
    std::string text = trailer ? trailer(format) : std::string();
    text += ProcessText(platform::ReadProcessStats(), format);
    return text;
  };
  return spec;
}

}  // namespace

PageCache::PageCache(const SharedMetrics& metrics, PageSpec spec, Served served)
    : metrics_(metrics),
      spec_(std::move(spec)),
      process_(served == kWithProcess),
      served_spec_(process_ ? WithProcess(spec_) : PageSpec()),
      spares_(std::make_shared<Spares>()) {}

std::shared_ptr<const HttpPage> PageCache::Page(Format format) {
  Entry& e = entries_[format];
  const std::lock_guard<std::mutex> hold(e.mutex);
  std::shared_ptr<const HttpPage> page =
      Current(e, format, spec_, std::chrono::milliseconds(0), false);
  Lend(e);
  return page;
}

void PageCache::Lend(Entry& e) {
  // Past this line the cache holds the page only weakly: it lives as long as a reader does, so
  // callers take their own pointer first.
  if (!e.big) return;
  e.lent_page = e.page;
  e.lent_gzip = e.gzip;
  e.page.reset();
  e.gzip.reset();
}

std::shared_ptr<const HttpPage> PageCache::Serve(const PageAsk& ask) {
  const Format format = ask.protobuf && ProtobufBuilt() ? kProtobuf
                        : ask.open_metrics              ? kOpenMetrics
                                                        : kPrometheus;
  Entry& e = process_ ? served_[format] : entries_[format];
  const std::lock_guard<std::mutex> hold(e.mutex);
  std::shared_ptr<const HttpPage> page =
      Current(e, format, process_ ? served_spec_ : spec_, ask.recent, process_);
  if (!ask.gzip || !GzipBuilt()) {
    Lend(e);
    return page;
  }
  // Current drops this along with its page, so what can still be locked belongs to the page at
  // hand.
  if (e.gzip == nullptr) e.gzip = e.lent_gzip.lock();
  if (e.gzip == nullptr) {
    std::string body = Gzip(page->body);
    if (body.empty()) {
      Lend(e);
      return page;
    }
    e.gzip = std::make_shared<const HttpPage>(
        HttpPage{page->content_type, std::move(body), "gzip", true});
  }
  std::shared_ptr<const HttpPage> gzip = e.gzip;
  Lend(e);
  return gzip;
}

std::shared_ptr<const HttpPage> PageCache::Current(
    Entry& e, Format format, const PageSpec& spec,
    std::chrono::milliseconds recent, bool live) {
  // Read before the rendering: an Invalidate during it renders once more.
  const std::uint64_t generation = generation_.load(std::memory_order_relaxed);
  // A big page that a reader still holds is as good as a kept one.
  if (e.page == nullptr) {
    e.page = e.lent_page.lock();
    if (e.page == nullptr) e.lent_gzip.reset();
  }
  if (e.page != nullptr && e.generation == generation) {
    const auto age = std::chrono::steady_clock::now() - e.made;
    // Process figures change without a new version, hence the age limit on a live page. recent
    // accepts an older version too, but never another generation; at 0 it accepts nothing.
    if ((e.version == metrics_.Version() && (!live || age < kProcessAge)) ||
        age < recent) {
      return e.page;
    }
  }
  // Released before a buffer is taken: when nobody else holds the old page, its buffer can be
  // among the spares in time. This must stay outside the spares' lock, which GiveBack takes
  // itself.
  e.page.reset();
  e.gzip.reset();
  e.lent_page.reset();
  e.lent_gzip.reset();
  std::string buffer;
  {
    const std::lock_guard<std::mutex> spare(spares_->mutex);
    if (!spares_->buffers.empty()) {
      buffer = std::move(spares_->buffers.back());
      spares_->buffers.pop_back();
    }
  }
  std::uint64_t version = 0;
  std::shared_ptr<HttpPage> page(new HttpPage(), GiveBack{spares_});
  std::size_t targets = 0;
  {
    const MetricsSnapshot snapshot = metrics_.Snapshot(&version);
    targets = snapshot.targets.size();
    const PageFormat as = format == kProtobuf      ? PageFormat::kProtobuf
                          : format == kOpenMetrics ? PageFormat::kOpenMetrics
                                                   : PageFormat::kPrometheus;
    page->content_type = PageContentType(as);
    page->body = PageIn(as, snapshot, spec, std::move(buffer));
    page->varies_by_encoding = GzipBuilt();
  }
  // The copy is gone: a large one's blocks go back to the system rather
  // than staying in the pools until the next page.
  e.big = targets >= kTrimAfterTargets;
  if (e.big) platform::ReturnFreedMemory();
  e.page = std::move(page);
  e.made = std::chrono::steady_clock::now();
  // The snapshot's version, not the present one: a change during the rendering then shows as a
  // difference at the next ask.
  e.version = version;
  e.generation = generation;
  return e.page;
}

void PageCache::GiveBack::operator()(HttpPage* page) const {
  // Declared before the lock and so destroyed after it: a body not kept is freed with the mutex
  // released.
  const std::unique_ptr<HttpPage> gone(page);
  const std::lock_guard<std::mutex> hold(spares->mutex);
  if (spares->buffers.empty() && page->body.capacity() <= kMostSpareBytes) {
    spares->buffers.push_back(std::move(page->body));
  }
}

}  // namespace metrics
