#ifndef FERROW_REPORT_FIGURES_H_
#define FERROW_REPORT_FIGURES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace report {

// Marks a failed probe where a reply time would be.
inline constexpr std::int64_t kFailed = -1;

// Reply time in microseconds -> how many replies took it.
using Counts = std::unordered_map<std::int64_t, std::int64_t>;

// The figures of a stretch of probes, kept as the probes stream by: running
// sums, and counts of the distinct reply times, so that memory follows the
// number of distinct times and not the number of probes.
struct Figures {
  std::int64_t probes = 0;
  std::int64_t replies = 0;
  Counts counts;  // filled by the owner, see AddProbe
  // Microseconds summed in double: exact up to 2^53 us (285 years in all),
  // in input order as a list would sum them, and they cannot overflow.
  double sum = 0;    // of the reply times
  double steps = 0;  // of |difference| between consecutive replies
  std::int64_t previous = kFailed;  // the last reply time
  std::int64_t failure_run = 0;     // failures since the last reply
  std::int64_t longest_failures = 0;
  std::int64_t longest_failures_first = 0;  // 1-based probe index, or 0
  std::int64_t foreign = 0;
  bool finished = false;     // ferrow printed its summary
  bool interrupted = false;  // ferrow printed its interruption line
  // ADDR of the first probe; cleared once another one shows up.
  std::string target;
  bool several_targets = false;
  std::int64_t first_arrival_ms = -1, last_arrival_ms = -1;
};

// Adds one probe (a reply time in microseconds, or kFailed) to everything
// but counts: the whole input keeps its counts apart from the run's, so
// that each reply costs one map update.
void AddProbe(Figures& f, std::int64_t micros, std::string_view target,
              std::int64_t now_unix_ms);

}  // namespace report

#endif  // FERROW_REPORT_FIGURES_H_
