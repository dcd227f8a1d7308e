/*
 * Folds parsed lines into the tally one at a time, in reading order.
 */
#include "report/tally.h"

namespace report {

void Add(Tally& tally, const Line& line) {
  ++tally.lines;
  switch (line.kind) {
    case LineKind::kReply:
      tally.series.push_back(line.micros);
      ++tally.replies;
      break;
    case LineKind::kFailure:
      // A failure takes a place too, so an index in the series still tells the probe's number.
      tally.series.push_back(kFailed);
      break;
    case LineKind::kInterrupted:
      tally.interrupted = true;
      break;
    case LineKind::kFinished:
      tally.finished = true;
      break;
    case LineKind::kOther:
      break;
    case LineKind::kForeign:
      ++tally.foreign;
      break;
  }
}

}  // namespace report
