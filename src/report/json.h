#ifndef FERROW_REPORT_JSON_H_
#define FERROW_REPORT_JSON_H_

#include <string>

#include "report/summary.h"

namespace report {

// The summary as one JSON object on one line, for scripts; values that do
// not exist (times without replies, jitter with fewer than two) are null.
std::string SummaryJson(const Summary& s);

}  // namespace report

#endif  // FERROW_REPORT_JSON_H_
