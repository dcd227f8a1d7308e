#ifndef FERROW_REPORT_PERCENTILE_H_
#define FERROW_REPORT_PERCENTILE_H_

#include <cstdint>
#include <vector>

namespace report {

// The nearest-rank percentile: the smallest value such that at least
// percent % of the values are less than or equal to it, i.e. the element
// of rank ceil(percent / 100 * n), counting from 1, of the sorted values.
// It is always one of the values, never an interpolation. sorted must be
// non-empty and ascending; percent is 1 to 100.
std::int64_t NearestRank(const std::vector<std::int64_t>& sorted, int percent);

}  // namespace report

#endif  // FERROW_REPORT_PERCENTILE_H_
