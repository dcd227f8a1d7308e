#include "ferrow_stats/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "ferrow_stats/tally.h"
#include "metrics/percentile.h"
#include "strings/format.h"

namespace ferrow_stats {
namespace {

constexpr std::int64_t F = kFailed;

metrics::ValueCounts CountsOf(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  metrics::ValueCounts out;
  for (const std::int64_t v : values) {
    if (out.empty() || out.back().first != v) out.emplace_back(v, 0);
    ++out.back().second;
  }
  return out;
}

TEST(NearestRankTest, Table) {
  const struct {
    std::vector<std::int64_t> values;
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
      // Ties give the tied value, also when the rank is a count's last.
      {{5, 5, 5, 9}, 75, 5},
      {{5, 5, 5, 9}, 76, 9},
      {{1, 5, 5, 5}, 25, 1},
      {{1, 5, 5, 5}, 26, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values) + " p" +
                 std::to_string(c.percent));
    EXPECT_EQ(metrics::NearestRank(CountsOf(c.values),
                                   static_cast<std::int64_t>(c.values.size()),
                                   c.percent),
              c.want);
  }
}

// From counts, the rank walks the same sorted list a vector would hold:
// every percentile of random lists, with many ties and with none.
TEST(NearestRankTest, CountsAgreeWithTheSortedList) {
  std::mt19937_64 rng(7);
  for (const std::int64_t spread : {1, 3, 50, 1'000'000}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<std::int64_t> values(1 + rng() % 300);
      for (auto& v : values) v = static_cast<std::int64_t>(rng() % spread);
      const metrics::ValueCounts counts = CountsOf(values);
      std::sort(values.begin(), values.end());
      const auto n = static_cast<std::int64_t>(values.size());
      for (int p = 1; p <= 100; ++p) {
        const std::int64_t rank = std::max<std::int64_t>(1, (p * n + 99) / 100);
        ASSERT_EQ(metrics::NearestRank(counts, n, p),
                  values[static_cast<std::size_t>(rank - 1)])
            << "n " << n << " p" << p;
      }
    }
  }
}

// The figures as a list of every probe gives them, the way ferrow-stats
// worked them out before it kept counts: the reference for the streaming
// ones.
struct ListFigures {
  std::int64_t min = 0, p50 = 0, p90 = 0, p99 = 0, max = 0;
  double mean = 0, stddev = 0, jitter = 0;
  std::int64_t longest = 0, first = 0;
};

ListFigures FromList(const std::vector<std::int64_t>& series) {
  ListFigures out;
  std::vector<std::int64_t> replies;
  std::int64_t run = 0, previous = F;
  double sum = 0, steps = 0;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const std::int64_t v = series[i];
    if (v == F) {
      if (++run > out.longest) {
        out.longest = run;
        out.first = static_cast<std::int64_t>(i) - run + 2;
      }
      continue;
    }
    run = 0;
    replies.push_back(v);
    sum += static_cast<double>(v);
    if (previous != F) {
      steps += static_cast<double>(v > previous ? v - previous : previous - v);
    }
    previous = v;
  }
  if (replies.empty()) return out;
  const auto n = static_cast<double>(replies.size());
  out.mean = sum / n / 1000.0;
  double squares = 0;
  for (const std::int64_t v : replies) {
    const double d = static_cast<double>(v) / 1000.0 - out.mean;
    squares += d * d;
  }
  out.stddev = std::sqrt(squares / n);
  if (replies.size() > 1) out.jitter = steps / (n - 1) / 1000.0;
  std::sort(replies.begin(), replies.end());
  const auto at = [&](int p) {
    const auto r = static_cast<std::int64_t>(replies.size());
    return replies[static_cast<std::size_t>(
        std::max<std::int64_t>(1, (p * r + 99) / 100) - 1)];
  };
  out.min = replies.front();
  out.max = replies.back();
  out.p50 = at(50);
  out.p90 = at(90);
  out.p99 = at(99);
  return out;
}

// The standard deviation in milliseconds from exact sums of the times and
// their squares, rounded once at the end.
long double ExactStddev(const std::vector<std::int64_t>& series) {
  __extension__ using Wide = unsigned __int128;
  Wide n = 0, sum = 0, squares = 0;
  for (const std::int64_t v : series) {
    if (v == F) continue;
    ++n;
    sum += static_cast<Wide>(v);
    squares += static_cast<Wide>(v) * static_cast<Wide>(v);
  }
  if (n == 0) return 0;
  // n^2 * variance = n * squares - sum^2, in us^2.
  const Wide scaled = n * squares - sum * sum;
  const auto nn = static_cast<long double>(n);
  return std::sqrt(static_cast<long double>(scaled) / (nn * nn)) / 1000;
}

Tally Of(const std::vector<std::int64_t>& series) {
  Tally t;
  for (const std::int64_t v : series) {
    Line line;
    line.kind = v == F ? LineKind::kFailure : LineKind::kReply;
    line.micros = v == F ? 0 : v;
    line.number = 2;  // one run
    line.target = "198.18.0.2:8080";
    Add(t, line, -1);
  }
  return t;
}

// The streaming figures against the list's: the same percentiles, mean and
// jitter bit for bit (summed in the same order), and the deviation with
// the same printed digits (summed per distinct time, not per reply). Where
// the list's own rounding decides the last digit, `list_digits` is false
// and the deviation must be within half a printed digit of the exact one.
void ExpectSamePrinted(const std::vector<std::int64_t>& series,
                       bool list_digits = true) {
  const ListFigures want = FromList(series);
  const Summary got = WholeSummary(Of(series));
  const auto printed = [](double v) { return strings::Sprintf("%.3f", v); };
  EXPECT_EQ(got.min, want.min);
  EXPECT_EQ(got.p50, want.p50);
  EXPECT_EQ(got.p90, want.p90);
  EXPECT_EQ(got.p99, want.p99);
  EXPECT_EQ(got.max, want.max);
  EXPECT_EQ(got.mean, want.mean);
  EXPECT_EQ(got.jitter, want.jitter);
  EXPECT_EQ(got.longest_failures, want.longest);
  EXPECT_EQ(got.longest_failures_first, want.first);
  if (list_digits) {
    EXPECT_EQ(printed(got.stddev), printed(want.stddev))
        << got.stddev << " vs " << want.stddev;
  }
  const long double exact = ExactStddev(series);
  const long double shown = std::strtold(printed(got.stddev).c_str(), nullptr);
  EXPECT_LE(std::fabs(shown - exact), 0.0005L + exact * 1e-15L)
      << printed(got.stddev) << " vs exact " << static_cast<double>(exact);
}

TEST(SummariseTest, StreamingAgreesWithTheListOnRandomRuns) {
  std::mt19937_64 rng(1);
  const struct {
    std::int64_t low, spread;
    int failure_in;  // one probe in this many fails; 0: none
  } kinds[] = {
      {5000, 10000, 100},     // a LAN run as the benchmark makes it
      {10000, 3, 0},          // three times only: ties everywhere
      {20000, 2'000'000, 2},  // a bad link: up to 2 s, half lost
      {0, 1'000'000'000, 5},  // up to a quarter of an hour
  };
  for (const auto& k : kinds) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<std::int64_t> series(1 + rng() % 2000);
      for (auto& v : series) {
        v = k.failure_in > 0 && rng() % static_cast<unsigned>(k.failure_in) == 0
                ? F
                : k.low + static_cast<std::int64_t>(
                              rng() % static_cast<std::uint64_t>(k.spread));
      }
      SCOPED_TRACE(testing::Message() << "low " << k.low << " trial " << trial);
      ExpectSamePrinted(series);
    }
  }
}

TEST(SummariseTest, StreamingAgreesWithTheListOnAdversarialRuns) {
  const auto repeat = [](std::vector<std::int64_t> unit, int times) {
    std::vector<std::int64_t> out;
    for (int i = 0; i < times; ++i)
      out.insert(out.end(), unit.begin(), unit.end());
    return out;
  };
  constexpr std::int64_t kLongest = 999'999'999'999'999;
  std::vector<std::int64_t> outlier(100000, 10000);
  outlier.push_back(kLongest);
  std::vector<std::int64_t> ramp;
  for (std::int64_t i = 0; i < 20000; ++i) ramp.push_back(i * 7 % 20011);
  std::vector<std::int64_t> wide;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; ++i) {
    wide.push_back(1 + static_cast<std::int64_t>(rng() % kLongest));
  }
  const struct {
    const char* why;
    std::vector<std::int64_t> series;
    bool list_digits;
  } cases[] = {
      {"one reply", {10000}, true},
      {"no replies", {F, F, F}, true},
      {"one reply among failures", {F, 1000, F}, true},
      {"a deviation of 0.5 ms", {1000, 2000}, true},
      {"a deviation of 1.5 ms", repeat({1000, 4000}, 5000), true},
      {"ten times, each 3001 times",
       repeat({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3001), true},
      {"equal times and one far off", outlier, true},
      {"the largest times there are", repeat({kLongest, kLongest - 1}, 5000),
       true},
      {"replies and failures alternating",
       repeat({5000, F, 15000, 5001, F, F}, 2000), true},
      {"a ramp", ramp, true},
      {"a million equal replies", repeat({12345}, 1'000'000), true},
      // The exact deviation is 0.0005 ms, on the boundary between two
      // printed values: which one the list printed was its summing error.
      {"0.000 and 0.001 ms", {0, 1}, true},
      {"0.000 and 0.001 ms, a thousand times", repeat({0, 1}, 1000), false},
      {"0.000 and 0.001 ms in threes", repeat({0, 0, 0, 1, 1, 1}, 333), false},
      // A deviation of 5e11 ms has only four decimals in a double: the
      // list's summing error was in the printed digits.
      {"0 and the largest time", repeat({0, kLongest}, 500), false},
      {"anything up to the largest time", wide, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ExpectSamePrinted(c.series, c.list_digits);
  }
}

TEST(SummariseTest, Values) {
  const struct {
    std::vector<std::int64_t> series;
    std::int64_t longest, first;
    double loss;
  } cases[] = {
      {{10000}, 0, 0, 0},
      {{F, F, F}, 3, 1, 100},
      {{10000, F, 12000, F, F, 11000}, 2, 4, 50},
      {{F, 1000, 3000, F}, 1, 1, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.series));
    const Summary s = WholeSummary(Of(c.series));
    EXPECT_EQ(s.probes, static_cast<std::int64_t>(c.series.size()));
    EXPECT_EQ(s.longest_failures, c.longest);
    EXPECT_EQ(s.longest_failures_first, c.first);
    EXPECT_DOUBLE_EQ(s.loss_percent, c.loss);
  }
  // |12-10| + |11-12| = 3 ms over 2 steps; the deviation of 10, 12, 11.
  const Summary s = WholeSummary(Of({10000, F, 12000, F, F, 11000}));
  EXPECT_DOUBLE_EQ(s.jitter, 1.5);
  EXPECT_DOUBLE_EQ(s.mean, 11);
  EXPECT_NEAR(s.stddev, 0.816497, 1e-6);
  EXPECT_EQ(s.histogram,
            (metrics::ValueCounts{{10000, 1}, {11000, 1}, {12000, 1}}));
}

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
    EXPECT_EQ(EndingOf(c.finished, c.interrupted, c.stopped), c.want);
  }
}

TEST(MillisTest, Exact) {
  EXPECT_EQ(Millis(0), "0.000");
  EXPECT_EQ(Millis(500), "0.500");
  EXPECT_EQ(Millis(10512), "10.512");
  EXPECT_EQ(Millis(1234567890123), "1234567890.123");
}

}  // namespace
}  // namespace ferrow_stats
