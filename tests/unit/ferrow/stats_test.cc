/*
 * Checks minimum, maximum and average with exact equality, on values that binary doubles hold
 * exactly: 10.5, 12.25 and 11.0 sum to 33.75, a third of which is 11.25.
 */
#include "ferrow/stats.h"

#include <gtest/gtest.h>

namespace ferrow::stats {
namespace {

TEST(StatsTest, MinMaxAvg) {
  const struct {
    std::vector<double> in;
    double min, max, avg;
  } cases[] = {
      {{10.5, 12.25, 11.0}, 10.5, 12.25, 11.25},
      {{3.0}, 3.0, 3.0, 3.0},
      {{2.0, 2.0}, 2.0, 2.0, 2.0},
      {{5.0, 1.0, 9.0, 1.0}, 1.0, 9.0, 4.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Min(c.in), c.min);
    EXPECT_EQ(Max(c.in), c.max);
    EXPECT_EQ(Avg(c.in), c.avg);
  }
}

}  // namespace
}  // namespace ferrow::stats
