#ifndef FERROW_REPORT_PICTURE_H_
#define FERROW_REPORT_PICTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/series.h"
#include "report/summary.h"

namespace report {

// Equal-width bins over [min, max] of the reply times, in microseconds.
struct Bins {
  std::int64_t low = 0;    // start of the first bin
  std::int64_t width = 1;  // of each bin
  std::vector<std::int64_t> counts;
};

// At most `most` bins; none without replies.
Bins MakeBins(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& histogram,
    int most);

// One column of a series squeezed into fewer columns than probes.
struct Column {
  std::int64_t high = 0;  // the largest reply time, or kFailed if none
  std::int64_t low = 0;   // the smallest reply time, or kFailed if none
  bool failed = false;    // a failure fell into the column
};

// The probes, in order, spread evenly over at most `most` columns.
std::vector<Column> MakeColumns(const std::vector<std::int64_t>& series,
                                std::size_t most);
std::vector<Column> MakeColumns(const Series& series, std::size_t most);

// The histogram and the sparkline for a terminal `width` columns wide,
// in UTF-8 block characters or in ASCII.
std::string Picture(const Summary& total, const Series& series, int width,
                    bool utf8);

}  // namespace report

#endif  // FERROW_REPORT_PICTURE_H_
