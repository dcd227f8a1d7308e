#ifndef FERROW_REPORT_RUNS_H_
#define FERROW_REPORT_RUNS_H_

#include <cstddef>
#include <cstdint>
#include <deque>

#include "report/figures.h"
#include "report/line.h"
#include "report/summary.h"

namespace report {

// Whether a probe line begins a new run after `current`: the numbers start
// again at [1], the target changes, or ferrow's summary ended the run.
bool BeginsRun(const Figures& current, const Line& probe);

// The runs that have ended, as summaries without their histograms. A
// stream of short runs must not grow without bound: only the last ones are
// kept, the earlier ones are counted and live on in the whole input's
// figures.
struct EndedRuns {
  // Kept with the run being read, 1,000 runs in all.
  static constexpr std::size_t kMostKept = 999;
  // Targets are text from the input, up to a line long: their bytes are
  // bounded too, so that the runs kept stay far below a megabyte or so.
  static constexpr std::size_t kMostTargetBytes = std::size_t{1} << 20;

  std::deque<Summary> kept;  // oldest first
  std::int64_t dropped = 0;  // ended runs before the kept ones
  std::size_t target_bytes = 0;
};

// Adds a run that has ended, dropping the oldest kept ones beyond the
// bounds.
void Keep(EndedRuns& runs, Summary ended);

}  // namespace report

#endif  // FERROW_REPORT_RUNS_H_
