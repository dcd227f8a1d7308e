#ifndef FERROW_UNIT_FERROW_STATS_FIXTURE_H_
#define FERROW_UNIT_FERROW_STATS_FIXTURE_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "ferrow_stats/series.h"
#include "ferrow_stats/summary.h"
#include "ferrow_stats/tally.h"

namespace ferrow_stats {

// The figures the pictures read, worked out here from the probes (reply
// times in microseconds, kFailed for a failure); the percentiles are left
// at the smallest time, since no picture depends on them.
inline Summary SummaryOf(const std::vector<std::int64_t>& probes) {
  Summary s;
  std::map<std::int64_t, std::int64_t> counts;
  for (const std::int64_t v : probes) {
    ++s.probes;
    if (v != kFailed) ++counts[v];
  }
  for (const auto& [v, n] : counts) {
    s.histogram.emplace_back(v, n);
    s.replies += n;
  }
  if (!counts.empty()) {
    s.min = s.p50 = s.p90 = s.p99 = counts.begin()->first;
    s.max = counts.rbegin()->first;
  }
  s.loss_percent = s.probes == 0
                       ? 0
                       : 100.0 * static_cast<double>(s.probes - s.replies) /
                             static_cast<double>(s.probes);
  return s;
}

// The probes in a series; a run starts before each index in `starts`.
inline Series SeriesOf(const std::vector<std::int64_t>& probes,
                       const std::vector<std::size_t>& starts = {}) {
  Series series;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (std::find(starts.begin(), starts.end(), i) != starts.end()) {
      series.MarkRunStart();
    }
    series.Add(probes[i]);
  }
  return series;
}

}  // namespace ferrow_stats

#endif  // FERROW_UNIT_FERROW_STATS_FIXTURE_H_
