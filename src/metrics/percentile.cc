#include "metrics/percentile.h"

namespace metrics {

std::int64_t NearestRankOf(std::int64_t n, int percent) {
  // Integer ceiling: p * n / 100 in floating point misses exact ranks.
  // n stays below 2^57 for any input that fits on a disk, so p * n fits.
  const std::int64_t rank = (percent * n + 99) / 100;
  return rank < 1 ? 1 : rank;
}

std::int64_t NearestRank(const ValueCounts& histogram, std::int64_t n,
                         int percent) {
  std::int64_t rank = NearestRankOf(n, percent);
  for (const auto& [value, count] : histogram) {
    if (rank <= count) return value;
    rank -= count;
  }
  return histogram.back().first;
}

}  // namespace metrics
