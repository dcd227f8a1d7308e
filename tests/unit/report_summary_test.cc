/*
 * Checks the figures drawn from a run and the two forms they are printed in. A Tally built by hand
 * goes through Summarise to give a Summary, which SummaryText and SummaryJson then turn into text.
 * NearestRank and Millis are also tested alone, the first on sorted values and the second on a
 * count of microseconds. Tallies are made directly, not by scanning lines, so a case can set each
 * flag and count it needs.
 */
#include "report/summary.h"

#include <gtest/gtest.h>

#include "report/json.h"
#include "report/percentile.h"
#include "report/text.h"

namespace report {
namespace {

// The value returned is always one of those given. A rank that is not whole goes up: 76 % of 4 is
// 3.04, so rank 4, while 75 % is exactly 3 and stays there.
TEST(NearestRankTest, Table) {
  const struct {
    std::vector<std::int64_t> sorted;
    int percent;
    std::int64_t want;
  } cases[] = {
      {{7}, 1, 7},
      {{7}, 50, 7},
      {{7}, 100, 7},
      // rank = ceil(p/100 * n): 50 % of 4 is rank 2, not a mean of 2 and 3.
      {{1, 2, 3, 4}, 50, 2},
      {{1, 2, 3, 4}, 51, 3},
      {{1, 2, 3, 4}, 75, 3},
      {{1, 2, 3, 4}, 76, 4},
      {{1, 2, 3, 4}, 100, 4},
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 90, 90},
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 99, 100},
      // Ties give the tied value.
      {{5, 5, 5, 9}, 75, 5},
      {{1, 5, 5, 5}, 50, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(NearestRank(c.sorted, c.percent), c.want);
  }
  // Exact ranks at sizes where p * n / 100 is not exact in binary.
  std::vector<std::int64_t> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(i);
  // With the values 1 to 100 the rank, the value and the percentage are the same number. In
  // floating point 0.07 * 100 comes out just above 7, and rounding that up would give 8.
  for (int p = 1; p <= 100; ++p) EXPECT_EQ(NearestRank(hundred, p), p);
}

// Builds the tally of a finished run from reply times in microseconds, with kFailed for a probe
// that got no reply. It counts no foreign lines and sets no interruption, so the ending is kDone
// unless the caller changes the flags.
Tally Of(std::vector<std::int64_t> series) {
  Tally t;
  for (const std::int64_t v : series) {
    t.series.push_back(v);
    if (v != kFailed) ++t.replies;
  }
  t.lines = static_cast<std::int64_t>(series.size());
  t.finished = true;
  return t;
}

// The minimum, percentiles and maximum stay in microseconds, while mean, stddev and jitter are in
// milliseconds. The stddev divides by the number of replies: for 10, 12 and 11 ms it is the root
// of 2/3, 0.816497. Failure runs are located by probe number from 1, and of two equally long runs
// the earlier is reported, as the last row shows. Without replies the times are all 0.
TEST(SummariseTest, Values) {
  constexpr std::int64_t F = kFailed;
  const struct {
    std::vector<std::int64_t> series;
    std::int64_t min, p50, p90, p99, max;
    double mean, stddev, jitter;
    std::int64_t longest, first;
    double loss;
  } cases[] = {
      {{10000}, 10000, 10000, 10000, 10000, 10000, 10, 0, 0, 0, 0, 0},
      {{F, F, F}, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 100},
      // Jitter compares consecutive replies and steps over failures:
      // |12-10| + |11-12| = 3 over 2 steps.
      {{10000, F, 12000, F, F, 11000},
       10000,
       11000,
       12000,
       12000,
       12000,
       11,
       0.816497,
       1.5,
       2,
       4,
       50},
      {{2000, 2000, 2000, 2000},
       2000,
       2000,
       2000,
       2000,
       2000,
       2,
       0,
       0,
       0,
       0,
       0},
      {{F, 1000, 3000, F}, 1000, 1000, 3000, 3000, 3000, 2, 1, 2, 1, 1, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.series));
    const Summary s = Summarise(Of(c.series));
    EXPECT_EQ(s.probes, static_cast<std::int64_t>(c.series.size()));
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.p50, c.p50);
    EXPECT_EQ(s.p90, c.p90);
    EXPECT_EQ(s.p99, c.p99);
    EXPECT_EQ(s.max, c.max);
    EXPECT_NEAR(s.mean, c.mean, 1e-6);
    EXPECT_NEAR(s.stddev, c.stddev, 1e-6);
    EXPECT_NEAR(s.jitter, c.jitter, 1e-9);
    EXPECT_EQ(s.longest_failures, c.longest);
    EXPECT_EQ(s.longest_failures_first, c.first);
    EXPECT_DOUBLE_EQ(s.loss_percent, c.loss);
  }
}

// An interruption or a stop outranks a finished run, and a run with none of the three flags is
// incomplete.
TEST(SummariseTest, Ending) {
  const struct {
    bool finished, interrupted, stopped;
    Ending want;
  } cases[] = {
      {true, false, false, Ending::kDone},
      {true, true, false, Ending::kInterrupted},
      {false, false, true, Ending::kInterrupted},
      {true, false, true, Ending::kInterrupted},
      {false, false, false, Ending::kIncomplete},
  };
  for (const auto& c : cases) {
    Tally t = Of({1000});
    t.finished = c.finished;
    t.interrupted = c.interrupted;
    t.stopped = c.stopped;
    EXPECT_EQ(Summarise(t).ending, c.want);
  }
}

// In the first row jitter skips the failed probe: 1511 and 2249 microseconds between neighbouring
// replies average 1.880 ms. One reply has no neighbour, so its jitter is a dash. The line on
// ignored lines appears only when there are some, with its own singular.
TEST(SummaryTextTest, Forms) {
  constexpr std::int64_t F = kFailed;
  const struct {
    std::vector<std::int64_t> series;
    std::int64_t foreign;
    const char* want;
  } cases[] = {
      {{10512, F, 9001, 11250},
       0,
       "\n--- ferrow-stats: 4 probes, 3 replies, 25.00% loss, run done ---\n"
       "min 9.001 ms, p50 10.512 ms, p90 11.250 ms, p99 11.250 ms, "
       "max 11.250 ms\n"
       "mean 10.254 ms, stddev 0.936 ms, jitter 1.880 ms\n"
       "longest failure run: 1 from probe 2\n"},
      {{500},
       1,
       "\n--- ferrow-stats: 1 probes, 1 replies, 0.00% loss, run done ---\n"
       "min 0.500 ms, p50 0.500 ms, p90 0.500 ms, p99 0.500 ms, "
       "max 0.500 ms\n"
       "mean 0.500 ms, stddev 0.000 ms, jitter -\n"
       "longest failure run: 0\n"
       "1 other line ignored\n"},
      {{F, F},
       3,
       "\n--- ferrow-stats: 2 probes, 0 replies, 100.00% loss, run done ---\n"
       "no replies\n"
       "longest failure run: 2 from probe 1\n"
       "3 other lines ignored\n"},
  };
  for (const auto& c : cases) {
    Tally t = Of(c.series);
    t.foreign = c.foreign;
    EXPECT_EQ(SummaryText(Summarise(t)), c.want);
  }
}

// With two replies, p50 is rank 1, the smaller time, and p90 is rank 2, the larger. Of marks the
// run finished, yet the interrupted flag decides how it ended.
TEST(SummaryJsonTest, Forms) {
  Tally t = Of({10512, kFailed, 9001});
  t.interrupted = true;
  EXPECT_EQ(SummaryJson(Summarise(t)),
            "{\"probes\":3,\"replies\":2,\"loss_percent\":33.33,"
            "\"min_ms\":9.001,\"p50_ms\":9.001,\"p90_ms\":10.512,"
            "\"p99_ms\":10.512,\"max_ms\":10.512,\"mean_ms\":9.757,"
            "\"stddev_ms\":0.756,\"jitter_ms\":1.511,"
            "\"longest_failure_run\":1,\"longest_failure_run_first\":2,"
            "\"other_lines\":0,\"ended\":\"interrupted\"}\n");
  // Without replies each time is null, so that a reader cannot take the zeros held in the Summary
  // for measured times.
  EXPECT_EQ(SummaryJson(Summarise(Of({kFailed}))),
            "{\"probes\":1,\"replies\":0,\"loss_percent\":100.00,"
            "\"min_ms\":null,\"p50_ms\":null,\"p90_ms\":null,"
            "\"p99_ms\":null,\"max_ms\":null,\"mean_ms\":null,"
            "\"stddev_ms\":null,\"jitter_ms\":null,"
            "\"longest_failure_run\":1,\"longest_failure_run_first\":1,"
            "\"other_lines\":0,\"ended\":\"done\"}\n");
  // The key is found at the same position with and without its null value, as a single reply has
  // no pair to take jitter from.
  EXPECT_EQ(SummaryJson(Summarise(Of({7}))).find("\"jitter_ms\":null"),
            SummaryJson(Summarise(Of({7}))).find("\"jitter_ms\""));
}

// Three decimals show each microsecond, with zeros filled in, and the last case needs more than 32
// bits.
TEST(MillisTest, Exact) {
  EXPECT_EQ(Millis(0), "0.000");
  EXPECT_EQ(Millis(500), "0.500");
  EXPECT_EQ(Millis(10512), "10.512");
  EXPECT_EQ(Millis(1234567890123), "1234567890.123");
}

}  // namespace
}  // namespace report
