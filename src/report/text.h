#ifndef FERROW_REPORT_TEXT_H_
#define FERROW_REPORT_TEXT_H_

#include <string>

#include "report/summary.h"

namespace report {

// The summary as lines of text, each ending in a line feed.
std::string SummaryText(const Summary& s);

}  // namespace report

#endif  // FERROW_REPORT_TEXT_H_
