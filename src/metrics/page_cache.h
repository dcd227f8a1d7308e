#ifndef FERROW_METRICS_PAGE_CACHE_H_
#define FERROW_METRICS_PAGE_CACHE_H_

#include <cstdint>
#include <memory>
#include <mutex>

#include "metrics/server_policy.h"
#include "metrics/shared.h"

namespace metrics {

// The pages of the metrics, rendered once per version of them and format
// and handed out to every reader of that version: scrapes and file writes
// that come faster than the lines cost a pointer copy, not a rendering.
// Thread-safe.
class PageCache {
 public:
  enum Format { kPrometheus, kOpenMetrics };

  explicit PageCache(const SharedMetrics& metrics) : metrics_(metrics) {}
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The page of the metrics as they are now. Copies them under their lock
  // and renders outside it, only when they changed since the last page of
  // this format. Throws std::bad_alloc.
  std::shared_ptr<const HttpPage> Page(Format format);

 private:
  struct Entry {
    std::mutex mutex;  // held while this format renders, not the metrics'
    std::uint64_t version = 0;
    std::shared_ptr<const HttpPage> page;  // null: none yet
  };
  const SharedMetrics& metrics_;
  Entry entries_[2];
};

}  // namespace metrics

#endif  // FERROW_METRICS_PAGE_CACHE_H_
