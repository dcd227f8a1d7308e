/*
 * Counts probes under one mutex: a reply raises both counters and appends its time in one locked
 * step, so no snapshot splits them.
 */
#include "cli/tally.h"

namespace cli {

std::int64_t Tally::AddFailure() {
  std::lock_guard<std::mutex> lock(mu_);
  return ++counts_.probes;
}

std::int64_t Tally::AddReply(std::int64_t elapsed_ns) {
  std::lock_guard<std::mutex> lock(mu_);
  ++counts_.probes;
  ++counts_.replies;
  counts_.reply_times.push_back(elapsed_ns);
  return counts_.probes;
}

Tally::Reading Tally::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_;
}

}  // namespace cli
