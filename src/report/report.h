#ifndef FERROW_REPORT_REPORT_H_
#define FERROW_REPORT_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/tally.h"
#include "report/thresholds.h"

namespace report {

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

}  // namespace report

#endif  // FERROW_REPORT_REPORT_H_
