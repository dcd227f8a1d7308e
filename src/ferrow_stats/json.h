#ifndef FERROW_FERROW_STATS_JSON_H_
#define FERROW_FERROW_STATS_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ferrow_stats/summary.h"

namespace ferrow_stats {

// The summary as one JSON object on one line, for scripts: the whole
// input's figures, then "runs_dropped" and "runs", an object with the same
// figures for each run kept (oldest first). Values that do not exist
// (times without replies, jitter with fewer than two, the loss without
// probes, the start of a failure run of 0) are null.
std::string SummaryJson(const Summary& whole, const std::vector<Summary>& runs,
                        std::int64_t runs_dropped);

// The members of one summary's object, without the braces.
std::string JsonMembers(const Summary& s);

// text as a JSON string, quotes included: escaped where JSON needs it,
// and bytes that are not UTF-8 replaced by U+FFFD, so that the output
// parses whatever the input held.
std::string JsonString(std::string_view text);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_JSON_H_
