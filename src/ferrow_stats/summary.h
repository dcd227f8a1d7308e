#ifndef FERROW_FERROW_STATS_SUMMARY_H_
#define FERROW_FERROW_STATS_SUMMARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metrics/percentile.h"

namespace ferrow_stats {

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

enum class Ending {
  kDone,         // ferrow's summary after a complete run
  kInterrupted,  // ferrow's interruption line, or we stopped reading
  kIncomplete,   // the input ended without ferrow's summary
};

struct Summary {
  std::int64_t probes = 0;
  std::int64_t replies = 0;
  double loss_percent = 0;  // 0 when there are no probes
  // Reply times in microseconds, valid when replies > 0.
  std::int64_t min = 0, p50 = 0, p90 = 0, p99 = 0, max = 0;
  // In milliseconds; mean and stddev valid when replies > 0, jitter when
  // replies > 1.
  double mean = 0, stddev = 0, jitter = 0;
  std::int64_t longest_failures = 0;        // consecutive failed probes
  std::int64_t longest_failures_first = 0;  // 1-based probe index, or 0
  std::int64_t foreign = 0;
  Ending ending = Ending::kIncomplete;
  // The distinct reply times in microseconds with their counts, ascending.
  std::vector<std::pair<std::int64_t, std::int64_t>> histogram;
  std::string target;  // HOST:PORT as the probe lines print it, or empty
  // Unix milliseconds of the first and last probe line's arrival, or -1.
  std::int64_t first_arrival_ms = -1, last_arrival_ms = -1;
};

// The counts in ascending order of reply time, with those of `more` added
// when it is given.
metrics::ValueCounts SortedCounts(const Counts& counts,
                                  const Counts* more = nullptr);

// The summary of a stretch of probes whose reply times `histogram` holds;
// `stopped`: we stopped reading inside it.
Summary Summarise(const Figures& f, metrics::ValueCounts histogram,
                  bool stopped);

Ending EndingOf(bool finished, bool interrupted, bool stopped);
const char* EndingWord(Ending ending);

// A time in microseconds as milliseconds with three decimals, exactly.
std::string Millis(std::int64_t micros);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_SUMMARY_H_
