#ifndef FERROW_FERROW_STATS_SVG_H_
#define FERROW_FERROW_STATS_SVG_H_

#include <string>

#include "ferrow_stats/series.h"
#include "ferrow_stats/summary.h"

namespace ferrow_stats {

// A self-contained SVG document headed by `title` (plain text): the reply
// times over the probe number with failures and run starts marked, and
// below it the histogram of the reply times in `total`.
std::string Svg(const Summary& total, const Series& series,
                const std::string& title);

// A round step (1, 2 or 5 times a power of ten) that cuts span into about
// `parts` pieces; for axis ticks.
double NiceStep(double span, int parts);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_SVG_H_
