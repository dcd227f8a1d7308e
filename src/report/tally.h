#ifndef FERROW_REPORT_TALLY_H_
#define FERROW_REPORT_TALLY_H_

#include <cstdint>
#include <vector>

#include "report/figures.h"
#include "report/line.h"
#include "report/runs.h"
#include "report/series.h"
#include "report/summary.h"

namespace report {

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

// Adds one line that arrived at now_unix_ms (-1: unknown).
void Add(Tally& tally, const Line& line, std::int64_t now_unix_ms);

// The whole input's summary.
Summary WholeSummary(const Tally& tally);

// The summaries of the runs kept (the last ended ones, then the current
// one if it has probes), oldest first.
std::vector<Summary> RunSummaries(const Tally& tally);

// Runs begun, those no longer kept included.
std::int64_t RunCount(const Tally& tally);

}  // namespace report

#endif  // FERROW_REPORT_TALLY_H_
