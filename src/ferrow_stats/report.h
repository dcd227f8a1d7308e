#ifndef FERROW_FERROW_STATS_REPORT_H_
#define FERROW_FERROW_STATS_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ferrow_stats/tally.h"
#include "ferrow_stats/thresholds.h"

namespace ferrow_stats {

struct TextOptions {
  bool picture = true;        // histogram and sparkline after the figures
  bool utf8 = false;          // block characters, else ASCII
  int width = 80;             // columns of the picture
  bool leading_blank = true;  // the blank line before the summary (off with -q)
};

std::int64_t ProbeCount(const Tally& tally);  // probe lines read
std::string TextReport(const Tally& tally, const TextOptions& options);
// One line, '\n' at the end; also for an empty input.
std::string JsonReport(const Tally& tally);
// Headed by when the run began; without times, by source, the saved file
// it was read from, if any.
std::string SvgReport(const Tally& tally, const std::string& source = "");

// One message per threshold crossed by the whole input's figures, without
// the "ferrow-stats: " prefix and without '\n'; empty when none is.
std::vector<std::string> ThresholdFailures(const Tally& tally,
                                           const Thresholds& t);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_REPORT_H_
