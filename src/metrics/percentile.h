#ifndef FERROW_METRICS_PERCENTILE_H_
#define FERROW_METRICS_PERCENTILE_H_

#include <cstdint>
#include <utility>
#include <vector>

namespace metrics {

// Distinct values with how often each occurs, ascending by value.
using ValueCounts = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The nearest-rank percentile: the smallest value such that at least
// percent % of the values are less than or equal to it, i.e. the element
// of rank ceil(percent / 100 * n), counting from 1, of the sorted values.
// It is always one of the values, never an interpolation. histogram must
// hold n >= 1 values in all; percent is 1 to 100.
std::int64_t NearestRank(const ValueCounts& histogram, std::int64_t n,
                         int percent);

// That rank, ceil(percent / 100 * n) and at least 1, for n >= 1 values.
std::int64_t NearestRankOf(std::int64_t n, int percent);

}  // namespace metrics

#endif  // FERROW_METRICS_PERCENTILE_H_
