#ifndef FERROW_METRICS_SHARED_H_
#define FERROW_METRICS_SHARED_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/accumulator.h"

namespace metrics {

// Metrics fed by the reading thread and copied by a server thread. The
// lock is held only to add a line or to copy the counts, never while a
// page is rendered or sent, so a scrape cannot hold up the input.
class SharedMetrics {
 public:
  explicit SharedMetrics(Metrics metrics) : metrics_(std::move(metrics)) {}

  void Probe(std::string_view target, bool reply, std::int64_t micros,
             std::int64_t unix_ms) {
    const std::lock_guard<std::mutex> hold(mutex_);
    metrics_.Probe(target, reply, micros, unix_ms);
    Changed();
  }
  void RunDone(std::string_view target) {
    const std::lock_guard<std::mutex> hold(mutex_);
    metrics_.RunDone(target);
    Changed();
  }
  void Reply(std::string_view target, std::int64_t micros, std::int64_t unix_ms,
             std::int64_t syn_retransmits = 0) {
    const std::lock_guard<std::mutex> hold(mutex_);
    metrics_.Reply(target, micros, unix_ms, syn_retransmits);
    Changed();
  }
  void Failure(std::string_view target, std::size_t reason,
               std::int64_t unix_ms, std::int64_t syn_retransmits = 0) {
    const std::lock_guard<std::mutex> hold(mutex_);
    metrics_.Failure(target, reason, unix_ms, syn_retransmits);
    Changed();
  }
  bool Track(std::string_view target, std::string extra_labels) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const bool tracked = metrics_.Track(target, std::move(extra_labels));
    Changed();
    return tracked;
  }
  // Several changes at once, under one lock: a scrape sees all of them or
  // none (a reload's removals and new targets, say).
  void Change(const std::function<void(Metrics&)>& change) {
    const std::lock_guard<std::mutex> hold(mutex_);
    change(metrics_);
    Changed();
  }
  MetricsSnapshot Snapshot() const {
    std::uint64_t version = 0;
    return Snapshot(&version);
  }
  // The copy and the version it shows, taken together. The window's
  // percentiles are worked out outside the lock, so that a large window
  // does not hold up the reading.
  MetricsSnapshot Snapshot(std::uint64_t* version) const {
    MetricsSnapshot s;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      *version = version_.load(std::memory_order_relaxed);
      s = metrics_.Copy();
    }
    Metrics::Complete(s);
    const std::lock_guard<std::mutex> hold(mutex_);
    metrics_.Remember(s);
    return s;
  }

  // Raised by every change, so that a page rendered for one version can be
  // handed out again until the next change, without taking the lock.
  std::uint64_t Version() const {
    return version_.load(std::memory_order_relaxed);
  }

 private:
  void Changed() { version_.fetch_add(1, std::memory_order_relaxed); }

  mutable std::mutex mutex_;
  Metrics metrics_;
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace metrics

#endif  // FERROW_METRICS_SHARED_H_
