/*
 * Checks the closing lines of a run, which SummaryText makes from the reply count, the probe count
 * and the reply times. The times are in nanoseconds and need not be sorted; they are printed as
 * milliseconds with three decimals.
 */
#include "cli/summary.h"

#include <gtest/gtest.h>

#include <string>

namespace cli {
namespace {

// No probes gives 0.00% instead of a division by zero, and no times gives zeros throughout.
// Decimals are rounded, not cut: 1234567 ns prints as 1.235ms, and 2 of 3 as 66.67%.
TEST(SummaryTextTest, Lines) {
  const struct {
    std::int64_t replies, probes;
    std::vector<std::int64_t> times;
    const char* want;
  } cases[] = {
      {3,
       4,
       {10500000, 12250000, 11000000},
       "Test finished, success 3/4 (75.00%)\n"
       "min = 10.500ms, max = 12.250ms, avg = 11.250ms\n"},
      {0,
       0,
       {},
       "Test finished, success 0/0 (0.00%)\n"
       "min = 0.000ms, max = 0.000ms, avg = 0.000ms\n"},
      {0,
       5,
       {},
       "Test finished, success 0/5 (0.00%)\n"
       "min = 0.000ms, max = 0.000ms, avg = 0.000ms\n"},
      {2,
       3,
       {1000000, 2000000},
       "Test finished, success 2/3 (66.67%)\n"
       "min = 1.000ms, max = 2.000ms, avg = 1.500ms\n"},
      {1,
       3,
       {500000},
       "Test finished, success 1/3 (33.33%)\n"
       "min = 0.500ms, max = 0.500ms, avg = 0.500ms\n"},
      {1,
       1,
       {1234567},
       "Test finished, success 1/1 (100.00%)\n"
       "min = 1.235ms, max = 1.235ms, avg = 1.235ms\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(SummaryText(c.replies, c.probes, c.times), c.want);
  }
}

}  // namespace
}  // namespace cli
