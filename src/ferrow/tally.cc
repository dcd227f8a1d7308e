/*
 * Counts every probe in probes_; only replies also feed the time statistics.
 */
#include "ferrow/tally.h"

namespace ferrow {

std::int64_t Tally::AddFailure() { return ++probes_; }

std::int64_t Tally::AddReply(std::int64_t elapsed_ns) {
  ++probes_;
  reply_ms_.Add(static_cast<double>(elapsed_ns) / 1e6);
  return probes_;
}

}  // namespace ferrow
