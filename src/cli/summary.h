#ifndef FERROW_CLI_SUMMARY_H_
#define FERROW_CLI_SUMMARY_H_

#include <string>

#include "cli/tally.h"

namespace cli {

// The two summary lines for one reading of the tally.
std::string SummaryText(const Tally& tally);

}  // namespace cli

#endif  // FERROW_CLI_SUMMARY_H_
