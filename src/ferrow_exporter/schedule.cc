/*
 * Spreads first probes over one interval, then at each due time picks start, wait or skip and
 * finds the next due time by division, keeping no state between calls.
 */
#include "ferrow_exporter/schedule.h"

namespace ferrow_exporter {

std::int64_t FirstOffset(std::size_t index, std::size_t count,
                         std::int64_t interval_ns) {
  if (count == 0 || interval_ns <= 0 || index >= count) return 0;
  const auto n = static_cast<std::int64_t>(count);
  const auto i = static_cast<std::int64_t>(index);
  // Split so that interval * index cannot overflow for any interval.
  return interval_ns / n * i + interval_ns % n * i / n;
}

bool StartedLate(std::int64_t due_ns, std::int64_t started_ns) {
  return started_ns - due_ns > kLateNs;
}

Tick OnDue(std::int64_t due_ns, std::int64_t interval_ns, std::int64_t now_ns,
           std::int64_t busy_until_ns) {
  Tick t;
  if (busy_until_ns == kIdle) {
    t.start = true;
    t.late = StartedLate(due_ns, now_ns) ? 1 : 0;
  } else if (busy_until_ns <= due_ns + kLateNs) {
    t.wait = true;
  } else {
    t.late = 1;
  }
  // The division below needs an interval above zero.
  if (interval_ns <= 0) interval_ns = 1;
  std::int64_t next = due_ns + interval_ns;
  if (next <= now_ns) {
    // Due 0, interval 10 and now 35 give missed 3 (10, 20, 30) and next 40.
    const std::int64_t missed = (now_ns - next) / interval_ns + 1;
    t.late += missed;
    next += missed * interval_ns;
  }
  t.next_ns = next;
  return t;
}

}  // namespace ferrow_exporter
