#ifndef FERROW_STATS_STATS_H_
#define FERROW_STATS_STATS_H_

#include <vector>

// Reply-time statistics in milliseconds. Each needs a non-empty list.
namespace stats {

double Min(const std::vector<double>& values);
double Max(const std::vector<double>& values);
double Avg(const std::vector<double>& values);

}  // namespace stats

#endif  // FERROW_STATS_STATS_H_
