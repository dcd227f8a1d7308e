#ifndef FERROW_REPORT_REPORT_H_
#define FERROW_REPORT_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/tally.h"

// What ferrow-stats prints about what it has read: the summary as text or
// JSON, the SVG picture, and the thresholds a script may set.
namespace report {

struct TextOptions {
  bool picture = true;        // histogram and sparkline after the figures
  bool utf8 = false;          // block characters, else ASCII
  int width = 80;             // columns of the picture
  bool leading_blank = true;  // the blank line before the summary (off with -q)
};

// The probe lines read.
std::int64_t ProbeCount(const Tally& tally);
std::string TextReport(const Tally& tally, const TextOptions& options);
// One line, '\n' at the end; also for an empty input.
std::string JsonReport(const Tally& tally);
std::string SvgReport(const Tally& tally);

struct Thresholds {  // < 0: not set
  double max_loss_percent = -1;
  std::int64_t max_p50_us = -1, max_p90_us = -1, max_p99_us = -1;
};

// One message per threshold crossed by the whole input's figures, without
// the "ferrow-stats: " prefix and without '\n'; empty when none is.
std::vector<std::string> ThresholdFailures(const Tally& tally,
                                           const Thresholds& t);

}  // namespace report

#endif  // FERROW_REPORT_REPORT_H_
