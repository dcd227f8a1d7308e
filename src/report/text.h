#ifndef FERROW_REPORT_TEXT_H_
#define FERROW_REPORT_TEXT_H_

#include <string>

#include "report/summary.h"

namespace report {

// The summary as lines of text, each ending in a line feed.
std::string SummaryText(const Summary& s);

// The summary as one JSON object on one line; values that do not exist
// (times without replies, jitter with fewer than two) are null.
std::string SummaryJson(const Summary& s);

}  // namespace report

#endif  // FERROW_REPORT_TEXT_H_
