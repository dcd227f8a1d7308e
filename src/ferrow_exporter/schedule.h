#ifndef FERROW_FERROW_EXPORTER_SCHEDULE_H_
#define FERROW_FERROW_EXPORTER_SCHEDULE_H_

#include <cstddef>
#include <cstdint>

// When each target of a fleet is probed: pure arithmetic on nanoseconds of
// one steady clock, so that the probing loop only arms timers.
namespace ferrow_exporter {

// A probe that starts later than this after its due time counts late.
inline constexpr std::int64_t kLateNs = 10'000'000;

// How early a fleet's loop starts a probe due soon: those due within it
// start in the same wake-up, which saves the loop most of its wake-ups.
inline constexpr std::int64_t kSlackNs = 2'000'000;

// Offset from the start of the first probe of the index-th of count new
// targets: evenly over one interval, the first at once, so that a fleet
// does not connect all at the same moment.
std::int64_t FirstOffset(std::size_t index, std::size_t count,
                         std::int64_t interval_ns);

// True when a probe due at due_ns started at started_ns is late.
bool StartedLate(std::int64_t due_ns, std::int64_t started_ns);

// What to do when a target's due time has come.
struct Tick {
  bool start = false;  // probe now
  // Probe as soon as the one in flight ends, which is within kLateNs of the
  // due time (a time-out as long as the interval ends just after it).
  bool wait = false;
  std::int64_t late = 0;     // late probes to count for it now
  std::int64_t next_ns = 0;  // the next due time, after now
};

// busy_until_ns when no probe of the target is in flight; a probe in flight
// whose end is not known passes the largest int64.
inline constexpr std::int64_t kIdle = -9223372036854775807 - 1;

// The due time due_ns has come at now_ns; busy_until_ns is when the
// target's probe still in flight times out at the latest. With none in
// flight the probe starts, late when now is past kLateNs of due. With one
// that ends by then, the next waits for it (and counts late, if it is, when
// it starts); with one that may take longer, the due time is skipped and
// counted late. Due times that passed while the loop could not run (a stall
// longer than an interval) are skipped, each one late, and the next one is
// the first still ahead, in step with the earlier.
Tick OnDue(std::int64_t due_ns, std::int64_t interval_ns, std::int64_t now_ns,
           std::int64_t busy_until_ns);

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_SCHEDULE_H_
