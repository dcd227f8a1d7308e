/*
 * Decides where one run stops and the next begins, and keeps ended runs in a queue bounded by
 * their number and by the bytes of their targets.
 */
#include "report/runs.h"

#include <utility>

namespace report {

bool BeginsRun(const Figures& current, const Line& probe) {
  return current.probes > 0 && (current.finished || probe.number == 1 ||
                                probe.target != current.target);
}

void Keep(EndedRuns& runs, Summary ended) {
  ended.histogram.clear();
  ended.histogram.shrink_to_fit();
  runs.target_bytes += ended.target.size();
  runs.kept.push_back(std::move(ended));
  // The newest run stays even if its target alone exceeds the byte bound.
  while (runs.kept.size() > EndedRuns::kMostKept ||
         (runs.kept.size() > 1 &&
          runs.target_bytes > EndedRuns::kMostTargetBytes)) {
    runs.target_bytes -= runs.kept.front().target.size();
    runs.kept.pop_front();
    ++runs.dropped;
  }
}

}  // namespace report
