#ifndef FERROW_CLI_SUMMARY_H_
#define FERROW_CLI_SUMMARY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The two summary lines for one reading of the tally (times in ns).
std::string SummaryText(std::int64_t replies, std::int64_t probes,
                        const std::vector<std::int64_t>& reply_times);

}  // namespace cli

#endif  // FERROW_CLI_SUMMARY_H_
