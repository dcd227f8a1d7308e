#ifndef FERROW_METRICS_EVERY_H_
#define FERROW_METRICS_EVERY_H_

#include <cstdint>
#include <limits>

namespace metrics {

// When a file kept every every_ns is next due, on one steady clock of ns.
// After a stall longer than the interval, the next write is an interval
// from then rather than a burst to catch up.
class Every {
 public:
  Every(std::int64_t now_ns, std::int64_t every_ns)
      : every_ns_(every_ns), due_ns_(Later(now_ns)) {}

  // True when now_ns has reached the due time, which then moves on.
  bool Due(std::int64_t now_ns) {
    if (now_ns < due_ns_) return false;
    due_ns_ = Later(due_ns_);
    if (due_ns_ <= now_ns) due_ns_ = Later(now_ns);
    return true;
  }

  std::int64_t Next() const { return due_ns_; }

 private:
  // ns + the interval, or the end of time for an interval of centuries.
  std::int64_t Later(std::int64_t ns) const {
    return ns > std::numeric_limits<std::int64_t>::max() - every_ns_
               ? std::numeric_limits<std::int64_t>::max()
               : ns + every_ns_;
  }

  std::int64_t every_ns_;
  std::int64_t due_ns_;
};

}  // namespace metrics

#endif  // FERROW_METRICS_EVERY_H_
