#include "report/metrics_feed.h"

namespace report {

void MetricsFeed::Added(const Line& line, const Tally& tally,
                        std::int64_t now_unix_ms) {
  switch (line.kind) {
    case LineKind::kReply:
    case LineKind::kFailure:
      metrics_.Probe(line.target, line.kind == LineKind::kReply, line.micros,
                     now_unix_ms);
      break;
    case LineKind::kFinished:
      // The tally takes a summary as a run's end only after a probe; the
      // run has one target, since another target begins a new run.
      if (tally.current.finished) metrics_.RunDone(tally.current.target);
      break;
    case LineKind::kInterrupted:
    case LineKind::kError:
    case LineKind::kOther:
    case LineKind::kForeign:
      break;
  }
}

}  // namespace report
