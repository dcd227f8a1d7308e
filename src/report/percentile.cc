#include "report/percentile.h"

namespace report {

std::int64_t NearestRank(const std::vector<std::int64_t>& sorted, int percent) {
  const auto n = static_cast<std::int64_t>(sorted.size());
  // Integer ceiling: p * n / 100 in floating point misses exact ranks.
  std::int64_t rank = (percent * n + 99) / 100;
  if (rank < 1) rank = 1;
  return sorted[static_cast<std::size_t>(rank - 1)];
}

}  // namespace report
