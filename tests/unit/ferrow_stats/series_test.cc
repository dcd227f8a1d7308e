#include "ferrow_stats/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ferrow_stats/tally.h"

namespace ferrow_stats {
namespace {

constexpr std::int64_t F = kFailed;

Series Of(const std::vector<std::int64_t>& probes) {
  Series s;
  for (const std::int64_t v : probes) s.Add(v);
  return s;
}

TEST(SeriesTest, ExactWhileEachProbeHasItsBucket) {
  const struct {
    std::vector<std::int64_t> probes;
    std::size_t most;
    std::vector<std::int64_t> median, failures;
  } cases[] = {
      {{}, 10, {}, {}},
      {{1, F, 3}, 10, {1, -1, 3}, {0, 1, 0}},
      // Six probes in three columns: two each; the lower middle of two, as
      // the nearest rank gives it, and a failure beside a reply counts.
      {{4, 2, F, 5, 6, 9}, 3, {2, 5, 6}, {0, 1, 0}},
      // Seven in three: 2, 2 and 3 probes, none left out.
      {{1, 2, 3, 4, 7, 5, 6}, 3, {1, 3, 6}, {0, 0, 0}},
      {{F, F}, 1, {-1}, {2}},
      // A spike does not lift its column: the median, not the largest.
      {{100, 90000, 110}, 1, {110}, {0}},
      {{100, 90000, 110, F}, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.probes));
    const Series s = Of(c.probes);
    EXPECT_EQ(s.probes(), static_cast<std::int64_t>(c.probes.size()));
    const std::vector<Series::Column> cols = s.Columns(c.most);
    ASSERT_EQ(cols.size(), c.median.size());
    std::int64_t probes = 0;
    for (std::size_t j = 0; j < cols.size(); ++j) {
      EXPECT_EQ(cols[j].median, c.median[j]) << j;
      EXPECT_EQ(cols[j].failures, c.failures[j]) << j;
      probes += cols[j].probes;
    }
    if (c.most > 0) {
      EXPECT_EQ(probes, s.probes());
    }
  }
}

// Millions of probes: the buckets stay bounded, every probe and failure is
// counted once, and each column shows the bulk of its replies, not the
// rare spike nor a blend of two levels.
TEST(SeriesTest, BoundedOverALongRun) {
  Series s;
  constexpr std::int64_t kProbes = 5'000'000;
  std::int64_t failures = 0;
  for (std::int64_t i = 0; i < kProbes; ++i) {
    const bool second_half = i >= kProbes / 2;
    if (i % 1000 == 999) {
      s.Add(900'000);  // a rare spike
    } else if (i % 997 == 0) {
      s.Add(F);
      ++failures;
    } else {
      s.Add(second_half ? 5000 : 1000);
    }
    ASSERT_LE(s.buckets().size(), Series::kMostBuckets);
  }
  EXPECT_EQ(s.probes(), kProbes);
  EXPECT_GT(s.span(), 1);
  std::int64_t probes = 0, failed = 0;
  for (const Series::Bucket& b : s.buckets()) {
    probes += b.probes;
    failed += b.failures;
    ASSERT_LE(b.kept, Series::kSample);
    ASSERT_TRUE(std::is_sorted(b.sample.begin(), b.sample.begin() + b.kept));
  }
  EXPECT_EQ(probes, kProbes);
  EXPECT_EQ(failed, failures);

  const std::vector<Series::Column> cols = s.Columns(80);
  ASSERT_EQ(cols.size(), 80u);
  for (std::size_t j = 0; j < cols.size(); ++j) {
    EXPECT_EQ(cols[j].median, j < 40 ? 1000 : 5000) << j;
    EXPECT_GT(cols[j].failures, 0) << j;
  }
}

// Alternating fast and slow replies: whatever the merges keep, a column
// shows one of the two, never something only the spikes reach.
TEST(SeriesTest, PeriodicRepliesKeepTheirLevels) {
  Series s;
  for (int i = 0; i < 300'000; ++i) s.Add(i % 2 == 0 ? 1000 : 3000);
  for (const Series::Column& c : s.Columns(50)) {
    EXPECT_TRUE(c.median == 1000 || c.median == 3000) << c.median;
  }
}

TEST(SeriesTest, RunStartsSurviveMerges) {
  Series s;
  s.MarkRunStart();  // before the first probe: not a second run
  constexpr int kRuns = 5;
  constexpr int kPerRun = 100'000;
  for (int run = 0; run < kRuns; ++run) {
    if (run > 0) s.MarkRunStart();
    for (int i = 0; i < kPerRun; ++i) s.Add(1000 + run);
  }
  int starts = 0;
  for (const Series::Bucket& b : s.buckets()) starts += b.run_start ? 1 : 0;
  EXPECT_EQ(starts, kRuns - 1);

  // In columns: a run start marks the column that holds the run's first
  // probe, and no other.
  const std::vector<Series::Column> cols = s.Columns(100);
  ASSERT_EQ(cols.size(), 100u);
  std::int64_t before = 0;
  for (std::size_t j = 0; j < cols.size(); ++j) {
    const std::int64_t after = before + cols[j].probes;
    bool want = false;
    for (int run = 1; run < kRuns; ++run) {
      const std::int64_t first = std::int64_t{run} * kPerRun;
      want = want || (before <= first && first < after);
    }
    EXPECT_EQ(cols[j].run_start, want) << j;
    before = after;
  }

  // Few probes: a run start marks exactly its probe.
  Series few;
  few.Add(1);
  few.MarkRunStart();
  few.MarkRunStart();  // twice is once
  few.Add(2);
  few.Add(3);
  const std::vector<Series::Column> c = few.Columns(10);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_FALSE(c[0].run_start);
  EXPECT_TRUE(c[1].run_start);
  EXPECT_FALSE(c[2].run_start);
}

}  // namespace
}  // namespace ferrow_stats
