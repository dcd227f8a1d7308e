#ifndef FERROW_REPORT_SHARED_METRICS_H_
#define FERROW_REPORT_SHARED_METRICS_H_

#include <mutex>
#include <string_view>
#include <utility>

#include "report/metrics.h"

namespace report {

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
  }
  void RunDone(std::string_view target) {
    const std::lock_guard<std::mutex> hold(mutex_);
    metrics_.RunDone(target);
  }
  MetricsSnapshot Snapshot() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return metrics_.Snapshot();
  }

 private:
  mutable std::mutex mutex_;
  Metrics metrics_;
};

}  // namespace report

#endif  // FERROW_REPORT_SHARED_METRICS_H_
