#ifndef FERROW_FERROW_STATS_PAGE_H_
#define FERROW_FERROW_STATS_PAGE_H_

#include "metrics/exposition.h"

namespace ferrow_stats {

// What ferrow-stats' metrics page holds: the probe lines it read, a count
// of the failures they read, whether each run reached its summary, and the
// lines of targets past the bounds.
metrics::PageSpec MetricsPage();

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_PAGE_H_
