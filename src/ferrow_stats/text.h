#ifndef FERROW_FERROW_STATS_TEXT_H_
#define FERROW_FERROW_STATS_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ferrow_stats/summary.h"

namespace ferrow_stats {

// The summary as lines of text, each ending in a line feed, after a blank
// line if leading_blank. One run: the whole input's figures alone. More:
// a section for each run kept (`runs`, the last of run_count runs, oldest
// first), then the whole input's as the total.
std::string SummaryText(const Summary& whole, const std::vector<Summary>& runs,
                        std::int64_t run_count, bool leading_blank);

// One section: a header line naming what it covers (label, e.g. "run 2 of
// 3, 198.18.0.2:8081"; none when empty), then the figures.
std::string SectionText(const Summary& s, const std::string& label);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_TEXT_H_
