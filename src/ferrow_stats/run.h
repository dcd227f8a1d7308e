#ifndef FERROW_FERROW_STATS_RUN_H_
#define FERROW_FERROW_STATS_RUN_H_

#include <string>
#include <vector>

namespace ferrow_stats {

// The whole of ferrow-stats, given the arguments after the program name:
// reads the input, passes it through, prints the summary and returns the
// exit status (0, 1 or 2; see the usage text).
int Run(const std::vector<std::string>& args);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_RUN_H_
