#include "report/picture.h"

#include <gtest/gtest.h>

#include "report/svg.h"
#include "report/tally.h"

namespace report {
namespace {

TEST(MakeBinsTest, CoverMinToMax) {
  const struct {
    std::vector<std::int64_t> sorted;
    std::int64_t low, width;
    std::vector<std::int64_t> counts;
  } cases[] = {
      {{}, 0, 1, {}},
      {{5000}, 5000, 1, {1}},
      {{5000, 5000, 5000}, 5000, 1, {3}},
      // Fewer microseconds between min and max than bins: one per value.
      {{10, 11, 13}, 10, 1, {1, 1, 0, 1}},
      // 0..99 in ten bins of 10; the largest lands in the last bin.
      {{0, 9, 10, 55, 99}, 0, 10, {2, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
      // A range that does not divide: 0..100 needs bins of 11, and 10 bins.
      {{0, 100}, 0, 11, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sorted));
    std::vector<std::pair<std::int64_t, std::int64_t>> histogram;
    for (const std::int64_t v : c.sorted) {
      if (histogram.empty() || histogram.back().first != v) {
        histogram.emplace_back(v, 0);
      }
      ++histogram.back().second;
    }
    const Bins b = MakeBins(histogram, 10);
    EXPECT_EQ(b.low, c.low);
    EXPECT_EQ(b.width, c.width);
    EXPECT_EQ(b.counts, c.counts);
  }
}

TEST(MakeColumnsTest, SpreadProbesEvenly) {
  constexpr std::int64_t F = kFailed;
  const struct {
    std::vector<std::int64_t> series;
    std::size_t most;
    std::vector<std::int64_t> high;
    std::vector<bool> failed;
  } cases[] = {
      {{}, 10, {}, {}},
      {{1, F, 3}, 10, {1, F, 3}, {false, true, false}},
      // Six probes in three columns: two each, the larger time shown, and
      // a failure marks its column even beside a reply.
      {{1, 2, F, 4, 5, 6}, 3, {2, 4, 6}, {false, true, false}},
      // Seven in three: columns of 2, 2 and 3 probes, none left out.
      {{1, 2, 3, 4, 5, 6, 7}, 3, {2, 4, 7}, {false, false, false}},
      {{F, F}, 1, {F}, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.series));
    const std::vector<Column> cols = MakeColumns(c.series, c.most);
    ASSERT_EQ(cols.size(), c.high.size());
    for (std::size_t j = 0; j < cols.size(); ++j) {
      EXPECT_EQ(cols[j].high, c.high[j]) << j;
      EXPECT_EQ(cols[j].failed, c.failed[j]) << j;
    }
  }
}

TEST(NiceStepTest, RoundSteps) {
  const struct {
    double span;
    int parts;
    double want;
  } cases[] = {
      {40, 5, 10},   {35.159, 5, 10}, {10, 5, 2}, {12.7, 5, 5},
      {0.9, 5, 0.2}, {1, 4, 0.5},     {0, 5, 1},  {60, 5, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_DOUBLE_EQ(NiceStep(c.span, c.parts), c.want);
  }
}

}  // namespace
}  // namespace report
