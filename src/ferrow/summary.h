#ifndef FERROW_FERROW_SUMMARY_H_
#define FERROW_FERROW_SUMMARY_H_

#include <string>

#include "ferrow/tally.h"

namespace ferrow {

// The two summary lines for one reading of the tally.
std::string SummaryText(const Tally& tally);

}  // namespace ferrow

#endif  // FERROW_FERROW_SUMMARY_H_
