#ifndef FERROW_FERROW_STATS_TALLY_H_
#define FERROW_FERROW_STATS_TALLY_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "ferrow_stats/line.h"
#include "ferrow_stats/series.h"
#include "ferrow_stats/summary.h"

namespace ferrow_stats {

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

// What has been read so far. Memory follows the number of distinct reply
// times and stays bounded however many lines and runs come.
struct Tally {
  std::int64_t lines = 0;  // every line read
  bool stopped = false;    // we stopped reading before the input ended
  // One of ferrow's errors or its usage text was read: without a probe
  // line, ferrow could not start.
  bool ferrow_error = false;
  Series series;  // the whole input's probes, for the pictures
  // The whole input; its counts hold those of the ended runs only (the
  // current run's are added when it is summarised).
  Figures whole;
  Figures current;  // the run being read
  EndedRuns ended;
  // Lines after ferrow's summary and before the next probe belong to the
  // next run; these wait for it (or fall to the last run if none comes).
  std::int64_t waiting_foreign = 0;
  bool waiting_interrupted = false;
};

// What one line did to the tally, as the outputs that follow the lines as
// they come (the metrics) take it. Its views are valid until the next line
// is added.
struct Step {
  LineKind kind = LineKind::kForeign;
  // A probe's target and reply time (kFailed for a failure).
  std::string_view target;
  std::int64_t micros = kFailed;
  // ferrow's summary closed the run of run_target; a summary before any
  // probe closes none.
  bool ends_run = false;
  std::string_view run_target;
};

// Adds one line that arrived at now_unix_ms (-1: unknown).
Step Add(Tally& tally, const Line& line, std::int64_t now_unix_ms);

// The whole input's summary.
Summary WholeSummary(const Tally& tally);

// The summaries of the runs kept (the last ended ones, then the current
// one if it has probes), oldest first.
std::vector<Summary> RunSummaries(const Tally& tally);

// Runs begun, those no longer kept included.
std::int64_t RunCount(const Tally& tally);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_TALLY_H_
