/*
 * Folds probes one at a time into running totals, keeping no list of them. Calls must come in
 * probe order, since failure runs and jitter build on the probe before.
 */
#include "report/figures.h"

namespace report {

void AddProbe(Figures& f, std::int64_t micros, std::string_view target,
              std::int64_t now_unix_ms) {
  if (f.probes == 0) {
    f.target = target;
  } else if (!f.several_targets && f.target != target) {
    f.several_targets = true;
    f.target.clear();
  }
  ++f.probes;
  if (now_unix_ms >= 0) {
    if (f.first_arrival_ms < 0) f.first_arrival_ms = now_unix_ms;
    f.last_arrival_ms = now_unix_ms;
  }
  if (micros == kFailed) {
    if (++f.failure_run > f.longest_failures) {
      f.longest_failures = f.failure_run;
      // Probe 7 ending a run of 3 gives 7 - 3 + 1 = 5 as its first. A later run of equal length
      // does not replace it.
      f.longest_failures_first = f.probes - f.failure_run + 1;
    }
    return;
  }
  f.failure_run = 0;
  ++f.replies;
  f.sum += static_cast<double>(micros);
  // Jitter skips failures: it compares each reply with the one before.
  if (f.previous != kFailed) {
    f.steps += static_cast<double>(micros > f.previous ? micros - f.previous
                                                       : f.previous - micros);
  }
  f.previous = micros;
}

}  // namespace report
