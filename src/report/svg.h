#ifndef FERROW_REPORT_SVG_H_
#define FERROW_REPORT_SVG_H_

#include <string>

#include "report/series.h"
#include "report/summary.h"

namespace report {

// A self-contained SVG document headed by `title` (plain text): the reply
// times over the probe number with failures and run starts marked, and
// below it the histogram of the reply times in `total`.
std::string Svg(const Summary& total, const Series& series,
                const std::string& title);

// A round step (1, 2 or 5 times a power of ten) that cuts span into about
// `parts` pieces; for axis ticks.
double NiceStep(double span, int parts);

}  // namespace report

#endif  // FERROW_REPORT_SVG_H_
