/*
 * Folds classified lines one at a time into figures for the run being read and for the whole
 * input. Add drives it: a probe line that begins a new run first closes the current one through
 * EndRun, which merges its counts into the whole's, stores its summary with Keep and starts fresh
 * figures. WholeSummary, RunSummaries and RunCount only read the tally, so they can be called
 * between lines while reading goes on.
 */
#include "ferrow_stats/tally.h"

#include <utility>

namespace ferrow_stats {

bool BeginsRun(const Figures& current, const Line& probe) {
  return current.probes > 0 && (current.finished || probe.number == 1 ||
                                probe.target != current.target);
}

void Keep(EndedRuns& runs, Summary ended) {
  ended.histogram.clear();
  ended.histogram.shrink_to_fit();
  runs.target_bytes += ended.target.size();
  runs.kept.push_back(std::move(ended));
  // The newest run stays even when its target alone is over the byte bound, so the deque is never
  // emptied here.
  while (runs.kept.size() > EndedRuns::kMostKept ||
         (runs.kept.size() > 1 &&
          runs.target_bytes > EndedRuns::kMostTargetBytes)) {
    runs.target_bytes -= runs.kept.front().target.size();
    runs.kept.pop_front();
    ++runs.dropped;
  }
}

namespace {

void EndRun(Tally& t) {
  Figures& run = t.current;
  for (const auto& [value, count] : run.counts) t.whole.counts[value] += count;
  Keep(t.ended, Summarise(run, SortedCounts(run.counts), false));
  // The old figures must be merged and summarised before this reset. The waiting lines then pass
  // to the new run, and the exchange clears them so that they are not counted again.
  run = Figures{};
  run.foreign = std::exchange(t.waiting_foreign, 0);
  run.interrupted = std::exchange(t.waiting_interrupted, false);
  t.series.MarkRunStart();
}

}  // namespace

Step Add(Tally& t, const Line& line, std::int64_t now_unix_ms) {
  ++t.lines;
  Step step;
  step.kind = line.kind;
  // After ferrow's summary the run is over, whatever follows.
  const bool after_summary = t.current.finished;
  switch (line.kind) {
    case LineKind::kReply:
    case LineKind::kFailure: {
      // This comes before AddProbe, or the probe would be counted in the run it ends: after probes
      // 1, 2, 3 a second 1 closes a run of three.
      if (BeginsRun(t.current, line)) EndRun(t);
      const std::int64_t micros =
          line.kind == LineKind::kReply ? line.micros : kFailed;
      step.target = line.target;
      step.micros = micros;
      AddProbe(t.current, micros, line.target, now_unix_ms);
      AddProbe(t.whole, micros, line.target, now_unix_ms);
      // Only the current run's counts take the reply time. EndRun or WholeSummary brings it into
      // the whole's, so adding it there as well would count it twice.
      if (micros != kFailed) ++t.current.counts[micros];
      t.series.Add(micros);
      break;
    }
    case LineKind::kInterrupted:
      t.whole.interrupted = true;
      (after_summary ? t.waiting_interrupted : t.current.interrupted) = true;
      break;
    case LineKind::kFinished:
      t.whole.finished = true;
      // A summary before any probe ends no run.
      if (t.current.probes > 0) {
        t.current.finished = true;
        // The run has one target: another one would have begun a new run.
        step.ends_run = true;
        step.run_target = t.current.target;
      }
      break;
    case LineKind::kError:
      t.ferrow_error = true;
      break;
    case LineKind::kOther:
      break;
    case LineKind::kForeign:
      ++t.whole.foreign;
      ++(after_summary ? t.waiting_foreign : t.current.foreign);
      break;
  }
  return step;
}

Summary WholeSummary(const Tally& t) {
  return Summarise(t.whole, SortedCounts(t.whole.counts, &t.current.counts),
                   t.stopped);
}

std::vector<Summary> RunSummaries(const Tally& t) {
  std::vector<Summary> out(t.ended.kept.begin(), t.ended.kept.end());
  if (t.current.probes > 0) {
    // No later probe has claimed the waiting lines, so this copy takes them. The tally keeps them
    // as they are, and a probe read afterwards can still move them to its own run.
    Summary last =
        Summarise(t.current, SortedCounts(t.current.counts), t.stopped);
    last.foreign += t.waiting_foreign;
    if (t.waiting_interrupted) last.ending = Ending::kInterrupted;
    out.push_back(std::move(last));
  }
  return out;
}

std::int64_t RunCount(const Tally& t) {
  return t.ended.dropped + static_cast<std::int64_t>(t.ended.kept.size()) +
         (t.current.probes > 0 ? 1 : 0);
}

}  // namespace ferrow_stats
