#ifndef FERROW_FERROW_STATS_PICTURE_H_
#define FERROW_FERROW_STATS_PICTURE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ferrow_stats/series.h"
#include "ferrow_stats/summary.h"

namespace ferrow_stats {

// Equal-width bins over [min, max] of the reply times, in microseconds.
struct Bins {
  std::int64_t low = 0;    // start of the first bin
  std::int64_t width = 1;  // of each bin
  std::vector<std::int64_t> counts;
};

// At most `most` bins; none without replies. histogram holds distinct
// reply times with their counts, ascending.
Bins MakeBins(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& histogram,
    int most);

// The histogram of `total` and the sparkline of `series` for a terminal
// `width` columns wide, in UTF-8 block characters or in ASCII.
std::string Picture(const Summary& total, const Series& series, int width,
                    bool utf8);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_PICTURE_H_
