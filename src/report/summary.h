#ifndef FERROW_REPORT_SUMMARY_H_
#define FERROW_REPORT_SUMMARY_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "metrics/percentile.h"
#include "report/figures.h"

namespace report {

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

}  // namespace report

#endif  // FERROW_REPORT_SUMMARY_H_
