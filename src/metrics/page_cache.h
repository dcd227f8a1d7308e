#ifndef FERROW_METRICS_PAGE_CACHE_H_
#define FERROW_METRICS_PAGE_CACHE_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "metrics/exposition.h"
#include "metrics/server_policy.h"
#include "metrics/shared.h"

namespace metrics {

// The pages of the metrics, rendered once per version of them and format
// and handed out to every reader of that version: scrapes and file writes
// that come faster than the lines cost a pointer copy, not a rendering.
// Thread-safe.
class PageCache {
 public:
  enum Format { kPrometheus, kOpenMetrics, kProtobuf };
  // What the pages served (Serve) carry besides the metrics: with
  // kWithProcess, the process families (metrics::ProcessText) after the
  // trailer, read as the page is made. They change with time, not with
  // the metrics, so such a page is served for at most kProcessAge unless
  // a crowd takes an older one (PageAsk::recent). The file's page (Page,
  // FileText) never has them: its reader, node_exporter's textfile
  // collector, serves its own under those names.
  enum Served { kMetricsOnly, kWithProcess };
  static constexpr std::chrono::milliseconds kProcessAge{1000};
  // A page of this many targets or more gives its copy's memory back to
  // the system once rendered (a few ms at 100,000; nothing to gain on a
  // small one).
  static constexpr std::size_t kTrimAfterTargets = 10'000;
  // The memory of a page larger than this is not kept for the next one.
  static constexpr std::size_t kMostSpareBytes = std::size_t{16} << 20;

  PageCache(const SharedMetrics& metrics, PageSpec spec,
            Served served = kMetricsOnly);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The page of the metrics as they are now. Copies them under their lock
  // and renders outside it, only when they changed since the last page of
  // this format. The page it replaces goes first, so that when no reader
  // holds it any more, the new one is written into its memory: a page
  // costs its size once, not twice. Throws std::bad_alloc.
  std::shared_ptr<const HttpPage> Page(Format format);

  // The page a scraper asks for: the format the route chose from its
  // Accept header (ask.open_metrics, ask.protobuf), and its gzip form when
  // Accept-Encoding takes gzip and the build has zlib; the page of the last
  // rendering when it is more recent than ask.recent. The gzip form is made
  // once per page, on first demand, and kept beside it. Throws std::bad_alloc.
  std::shared_ptr<const HttpPage> Serve(const PageAsk& ask);

  // The text of the Prometheus page alone, for a file: the page's memory.
  std::shared_ptr<const std::string> FileText() {
    const auto page = Page(kPrometheus);
    return {page, &page->body};
  }

  // What the page's trailer renders changed (a reload, say): the next
  // page of each format is rendered anew, even without a change of the
  // metrics. Any thread.
  void Invalidate() { generation_.fetch_add(1, std::memory_order_relaxed); }

 private:
  struct Entry {
    std::mutex mutex;  // held while this format renders, not the metrics'
    std::uint64_t version = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<const HttpPage> page;        // null: none yet
    std::shared_ptr<const HttpPage> gzip;        // of page; null: none yet
    std::chrono::steady_clock::time_point made;  // when page was rendered
    // A page of kTrimAfterTargets or more is held only while a reader
    // holds it (Lend): between scrapes its memory is the system's.
    bool big = false;
    std::weak_ptr<const HttpPage> lent_page, lent_gzip;
  };
  // For a big page, turns e's holds into weak ones, once the caller has
  // its own.
  static void Lend(Entry& e);
  // Page's and Serve's work, with e's mutex held: e's page, or one of
  // the PageSpec given made anew; recent as in PageAsk; live when the page
  // holds the process families.
  std::shared_ptr<const HttpPage> Current(Entry& e, Format format,
                                          const PageSpec& spec,
                                          std::chrono::milliseconds recent,
                                          bool live);
  // The memory of pages that no reader holds any more, kept for the next
  // page; shared with the pages, which give it back as their last reader
  // lets go, on that reader's thread.
  struct Spares {
    Spares() { buffers.reserve(1); }  // giving back never allocates
    std::mutex mutex;
    std::vector<std::string> buffers;  // at most one
  };
  struct GiveBack {
    std::shared_ptr<Spares> spares;
    void operator()(HttpPage* page) const;
  };

  const SharedMetrics& metrics_;
  const PageSpec spec_;
  const bool process_;
  const PageSpec served_spec_;  // spec_ with the process families, if so
  const std::shared_ptr<Spares> spares_;
  std::atomic<std::uint64_t> generation_{0};
  Entry entries_[3];
  Entry served_[3];  // with process_, the pages Serve gives
};

}  // namespace metrics

#endif  // FERROW_METRICS_PAGE_CACHE_H_
