#ifndef FERROW_FERROW_STATS_THRESHOLDS_H_
#define FERROW_FERROW_STATS_THRESHOLDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ferrow_stats/summary.h"

namespace ferrow_stats {

struct Thresholds {  // < 0: not set
  double max_loss_percent = -1;
  std::int64_t max_p50_us = -1, max_p90_us = -1, max_p99_us = -1;
};

// One message per threshold that the figures cross, e.g. "loss 12.50% is
// over --max-loss 5%"; a percentile without replies crosses its threshold.
// Nothing for a summary without probes: that is an error of its own.
std::vector<std::string> Crossed(const Summary& s, const Thresholds& t);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_THRESHOLDS_H_
