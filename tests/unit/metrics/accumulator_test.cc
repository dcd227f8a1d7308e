#include "metrics/accumulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "metrics/buckets.h"
#include "metrics/percentile.h"
#include "strings/utf8.h"

namespace metrics {
namespace {

TEST(BucketsTest, ParsesSecondsIntoMicroseconds) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> micros;
  };
  const Case cases[] = {
      {"0.001,0.01,0.1", {1'000, 10'000, 100'000}},
      {"1", {1'000'000}},
      {".5,2.", {500'000, 2'000'000}},
      {"0.000001,999999999.999999", {1, 999'999'999'999'999}},
      {"0.0005,1,2.5,10", {500, 1'000'000, 2'500'000, 10'000'000}},
  };
  for (const Case& c : cases) {
    const base::Result<std::vector<std::int64_t>> out = ParseBuckets(c.text);
    ASSERT_TRUE(out.Ok()) << c.text << ": " << out.Message();
    EXPECT_EQ(*out, c.micros) << c.text;
  }
}

TEST(BucketsTest, RejectsWithAMessage) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "an empty bucket bound"},
      {"0.1,,1", "an empty bucket bound"},
      {"0.1,", "an empty bucket bound"},
      {"0", "bucket bound \"0\" is not above zero"},
      {"0.0000001",
       "bucket bound \"0.0000001\" has more than six decimals "
       "(reply times are whole microseconds)"},
      {"-1", "bucket bound \"-1\" is not a number of seconds"},
      {"1e3", "bucket bound \"1e3\" is not a number of seconds"},
      {".", "bucket bound \".\" is not a number of seconds"},
      {" 1", "bucket bound \" 1\" is not a number of seconds"},
      {"1000000000", "bucket bound \"1000000000\" is too large"},
      {"0.1,0.1", "bucket bound \"0.1\" is not above the one before it"},
      {"1,0.5", "bucket bound \"0.5\" is not above the one before it"},
  };
  for (const Case& c : cases) {
    const base::Result<std::vector<std::int64_t>> out = ParseBuckets(c.text);
    EXPECT_FALSE(out.Ok()) << c.text;
    EXPECT_EQ(out.Message(), c.error) << c.text;
  }
  std::string many;
  for (std::size_t i = 1; i <= kMostBuckets + 1; ++i) {
    if (i > 1) many += ',';
    many += std::to_string(i);
  }
  const base::Result<std::vector<std::int64_t>> out = ParseBuckets(many);
  EXPECT_FALSE(out.Ok());
  EXPECT_EQ(out.Message(), "more than 64 bucket bounds");
}

// The error of histogram_quantile follows the widths of the buckets: the
// figures in DefaultBuckets' comment hold only while no bucket between
// 0.5 ms and 1 s is wider than a step of the ladder.
TEST(BucketsTest, DefaultLadderIsFineWhereRepliesAre) {
  const std::vector<std::int64_t> b = DefaultBuckets();
  ASSERT_LE(b.size(), kMostDefaultBuckets);
  EXPECT_EQ(b.front(), 500);  // ferrow's fastest reply: a real lower edge
  EXPECT_EQ(b.back(), 10'000'000);
  EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
  for (std::size_t i = 1; i < b.size() && b[i] <= 1'000'000; ++i) {
    EXPECT_LE(static_cast<double>(b[i]) / static_cast<double>(b[i - 1]), 1.16)
        << b[i];
  }
}

// The fleet's ladder: half the default's steps where replies are, and the
// same tail; a --buckets list of it gives it back.
TEST(BucketsTest, FleetLadderIsEveryOtherStep) {
  const std::vector<std::int64_t> fleet = FleetBuckets();
  const std::vector<std::int64_t> all = DefaultBuckets();
  ASSERT_EQ(fleet.size(), 41u);
  EXPECT_EQ(fleet.front(), 50);
  EXPECT_TRUE(std::is_sorted(fleet.begin(), fleet.end()));
  EXPECT_TRUE(std::adjacent_find(fleet.begin(), fleet.end()) == fleet.end());
  for (std::size_t i = 3; i < fleet.size() && fleet[i] <= 1'000'000; ++i) {
    const double step =
        static_cast<double>(fleet[i]) / static_cast<double>(fleet[i - 1]);
    EXPECT_GE(step, 1.29) << fleet[i];
    EXPECT_LE(step, 1.35) << fleet[i];
  }
  // From 1 ms up, every other bound of the default ladder, then its tail.
  const auto ms = std::find(all.begin(), all.end(), 1'000);
  const auto s = std::find(all.begin(), all.end(), 1'000'000);
  std::vector<std::int64_t> expected;
  for (auto it = ms; it <= s; it += 2) expected.push_back(*it);
  expected.insert(expected.end(), s + 1, all.end());
  EXPECT_EQ(
      std::vector<std::int64_t>(fleet.end() - expected.size(), fleet.end()),
      expected);
  std::string list;
  for (const std::int64_t b : fleet) {
    if (!list.empty()) list += ',';
    list += std::to_string(b / 1'000'000) + '.';
    const std::string micros = std::to_string(b % 1'000'000);
    list += std::string(6 - micros.size(), '0') + micros;
  }
  const base::Result<std::vector<std::int64_t>> parsed = ParseBuckets(list);
  ASSERT_TRUE(parsed.Ok()) << parsed.Message();
  EXPECT_EQ(*parsed, fleet);
}

TargetMetrics Only(const MetricsSnapshot& s) {
  EXPECT_EQ(s.targets.size(), 1u);
  return s.targets.at(0).second;
}

TEST(MetricsTest, TimeOnABoundCountsInThatBucket) {
  Metrics m({1'000, 2'500});
  for (const std::int64_t micros : {0, 1'000, 1'001, 2'500, 2'501, 900'000}) {
    m.Probe("h:1", true, micros, 0);
  }
  const TargetMetrics t = Only(m.Snapshot());
  EXPECT_EQ(t.counts, (Counts{2, 2}));
  EXPECT_EQ(t.replies, 6);  // two above the last bound: only in +Inf
}

TEST(MetricsTest, CountsProbesRepliesAndTheExactSum) {
  Metrics m({1'000});
  m.Probe("h:1", true, 999'999, 1'700'000'000'123);
  m.Probe("h:1", false, 0, 1'700'000'001'000);
  m.Probe("h:1", true, 999'999, 1'700'000'002'000);
  m.Probe("h:1", true, 3'000'000'002, 1'700'000'003'456);
  const TargetMetrics t = Only(m.Snapshot());
  EXPECT_EQ(t.probes, 4);
  EXPECT_EQ(t.replies, 3);
  // 1.999998 s and then 3000.000002 s: the microseconds carry exactly.
  EXPECT_EQ(t.sum_seconds, 3'002);
  EXPECT_EQ(t.sum_micros, 0);
  EXPECT_EQ(t.last_reply_micros, 3'000'000'002);
  EXPECT_EQ(t.last_probe_unix_ms, 1'700'000'003'456);
}

TEST(MetricsTest, RunDoneHoldsUntilTheNextRunOfTheTarget) {
  Metrics m;
  m.Probe("a:1", true, 5'000, 0);
  m.RunDone("a:1");
  EXPECT_TRUE(Only(m.Snapshot()).run_done);
  m.Probe("a:1", true, 5'000, 0);
  EXPECT_FALSE(Only(m.Snapshot()).run_done);
  EXPECT_EQ(Only(m.Snapshot()).probes, 2);  // counters go on across runs
}

TEST(MetricsTest, TargetsPastTheBoundAreOnlyCounted) {
  Metrics m(DefaultBuckets(), kDefaultWindowMs, {.most_targets = 2});
  m.Probe("a:1", true, 1, 0);
  m.Probe("b:1", false, 0, 0);
  m.Probe("c:1", true, 1, 0);
  m.Probe("c:1", true, 1, 0);
  m.RunDone("c:1");
  m.Probe("a:1", true, 1, 0);  // a known target still counts
  const MetricsSnapshot s = m.Snapshot();
  ASSERT_EQ(s.targets.size(), 2u);
  EXPECT_EQ(s.targets[0].first, "a:1");
  EXPECT_EQ(s.targets[0].second.probes, 2);
  EXPECT_EQ(s.targets[1].first, "b:1");
  EXPECT_EQ(s.untracked_probes, 2);
  EXPECT_EQ(s.most_targets, 2u);
}

// The labels' bytes as the page escapes them: a quote or a backslash takes
// two, an invalid byte three once repaired.
TEST(MetricsTest, TargetsPastTheNameBudgetAreOnlyCounted) {
  struct Case {
    std::vector<std::string> targets;
    std::size_t tracked;
  };
  const Case cases[] = {
      {{"aaaa", "bbbb", "cccc"}, 2},  // 4 + 4 fit in 10, 4 more do not
      {{"aaaa", "bb", "cccc"}, 3},    // exactly 10
      {{"a\"b", "ccccccc"}, 1},       // 4 + 7, though 3 + 7 bytes are read
      {{"a\\", "bbbbbbbb"}, 1},      {{"a\n", "bbbbbbb", "c"}, 2},
      {{"\xff\xff\xff", "bb"}, 1},  // 9 bytes once repaired
      {{"aaaaaaaaaaa", "b"}, 1},    // the first alone is too long
  };
  for (const Case& c : cases) {
    Metrics m(DefaultBuckets(), kDefaultWindowMs, {.most_name_bytes = 10});
    for (const std::string& t : c.targets) m.Probe(t, true, 1, 0);
    for (const std::string& t : c.targets) m.Probe(t, true, 1, 0);  // again
    const MetricsSnapshot s = m.Snapshot();
    EXPECT_EQ(s.targets.size(), c.tracked) << c.targets[0];
    EXPECT_EQ(s.untracked_probes,
              2 * static_cast<std::int64_t>(c.targets.size() - c.tracked))
        << c.targets[0];
    EXPECT_EQ(s.most_name_bytes, 10u);
  }
}

TEST(MetricsTest, OverlongTargetsAreOnlyCounted) {
  Metrics m;
  m.Probe(std::string(Metrics::kLongestTarget, 'x'), true, 1, 0);
  m.Probe(std::string(Metrics::kLongestTarget + 1, 'x'), true, 1, 0);
  const MetricsSnapshot s = m.Snapshot();
  EXPECT_EQ(s.targets.size(), 1u);
  EXPECT_EQ(s.untracked_probes, 1);
}

TEST(MetricsTest, TargetsThatDifferInInvalidBytesShareOneLabel) {
  Metrics m;
  m.Probe("h\xff:1", true, 1, 0);
  m.Probe("h\xfe:1", true, 1, 0);
  m.Probe("h\xef\xbf\xbd:1", true, 1, 0);
  const TargetMetrics t = Only(m.Snapshot());
  EXPECT_EQ(m.Snapshot().targets[0].first, "h\xef\xbf\xbd:1");
  EXPECT_EQ(t.probes, 3);
}

// The exporter's targets: tracked ones take their places, removed ones
// give them back; labels take their share of the name budget.
TEST(MetricsTest, TrackingKeepsTheLimits) {
  struct Case {
    const char* name;
    MetricsLimits limits;
    std::function<void(Metrics&)> change;
    std::vector<std::string> tracked;  // in the page's order
  };
  const Case cases[] = {
      {"past most_targets",
       {.most_targets = 2},
       [](Metrics& m) {
         EXPECT_TRUE(m.Track("a:1", ""));
         EXPECT_TRUE(m.Track("b:1", ""));
         EXPECT_FALSE(m.Track("c:1", ""));
         EXPECT_TRUE(m.Track("a:1", ",again=\"1\""));  // no new place
       },
       {"a:1", "b:1"}},
      {"a removed target's place is free again",
       {.most_targets = 2},
       [](Metrics& m) {
         m.Track("a:1", "");
         m.Track("b:1", "");
         m.Remove("a:1");
         EXPECT_TRUE(m.Track("c:1", ""));
         EXPECT_FALSE(m.Track("d:1", ""));
       },
       {"b:1", "c:1"}},
      {"labels count in the name budget",
       {.most_name_bytes = 8},
       [](Metrics& m) {
         EXPECT_FALSE(m.Track("a:1", ",k=\"v\""));  // 3 + 6
         EXPECT_TRUE(m.Track("b:1", ",k=\"\""));    // 3 + 5
         EXPECT_FALSE(m.Track("c:1", ""));
       },
       {"b:1"}},
      {"longer labels for a tracked target must fit as well",
       {.most_name_bytes = 12},
       [](Metrics& m) {
         EXPECT_TRUE(m.Track("a:1", ",k=\"\""));
         EXPECT_FALSE(m.Track("a:1", ",k=\"longer\""));
         EXPECT_TRUE(m.Track("a:1", ",k=\"okay\""));  // exactly 12
         EXPECT_FALSE(m.Track("b:1", ""));
         m.Remove("a:1");
         EXPECT_TRUE(m.Track("b:1", ",k=\"okay\""));  // all of it back
       },
       {"b:1"}},
      {"probes do not add targets that are not tracked",
       {},
       [](Metrics& m) {
         m.Reply("a:1", 1, 0);
         m.Failure("b:1", 0, 0);
         m.Track("c:1", "");
         m.Remove("c:1");
         m.Remove("c:1");  // twice, and an unknown one: nothing
         m.Remove("d:1");
       },
       {}},
  };
  for (const Case& c : cases) {
    Metrics m(DefaultBuckets(), kDefaultWindowMs, c.limits);
    c.change(m);
    const MetricsSnapshot s = m.Snapshot();
    std::vector<std::string> names;
    for (const auto& entry : s.targets) names.push_back(entry.first);
    EXPECT_EQ(names, c.tracked) << c.name;
  }
}

// Removals in any order leave the others in their order with their own
// figures, and a probe finds its target after the places moved up.
// prefix, i, suffix (built by appending: g++ 12 warns falsely about
// "literal" + std::to_string).
std::string Join(const char* prefix, std::size_t i, const char* suffix) {
  std::string s = prefix;
  s += std::to_string(i);
  s += suffix;
  return s;
}

TEST(MetricsTest, RemovalsKeepTheOthersAndTheirFigures) {
  Metrics m({1'000});
  std::vector<std::string> all;
  for (int i = 0; i < 20; ++i) {
    all.push_back(Join("t", i, ":1"));
    ASSERT_TRUE(m.Track(all.back(), Join(",i=\"", i, "\"")));
  }
  for (int i = 0; i < 20; ++i) {
    for (int n = 0; n <= i; ++n) m.Reply(all[i], 100 * (i + 1), 1'000);
  }
  // Every third and then the odd ones: the places compact in between.
  std::vector<int> kept;
  for (int i = 0; i < 20; ++i) {
    if (i % 3 == 0) m.Remove(all[i]);
  }
  for (int i = 0; i < 20; ++i) {
    if (i % 3 != 0 && i % 2 == 1) m.Remove(all[i]);
    if (i % 3 != 0 && i % 2 == 0) kept.push_back(i);
  }
  for (const int i : kept) m.Failure(all[i], 1, 2'000);
  ASSERT_TRUE(m.Track("new:1", ""));
  m.Reply("new:1", 5, 3'000);
  const MetricsSnapshot s = m.Snapshot();
  ASSERT_EQ(s.targets.size(), kept.size() + 1);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const int i = kept[k];
    const auto& [name, t] = s.targets[k];
    EXPECT_EQ(name, all[i]);
    EXPECT_EQ(t.labels, Join(",i=\"", i, "\""));
    EXPECT_EQ(t.replies, i + 1) << name;
    EXPECT_EQ(t.probes, i + 2) << name;
    EXPECT_EQ(t.failures[1], 1) << name;
    EXPECT_EQ(t.window_p50, 100 * (i + 1)) << name;
  }
  EXPECT_EQ(s.targets.back().first, "new:1");
  EXPECT_EQ(s.targets.back().second.probes, 1);
}

// The percentiles kept for windows that did not change stay with their
// own windows while removals move the places up.
TEST(WindowTest, RemovalsKeepEachWindowItsOwnPercentiles) {
  Metrics m;
  for (const char* t : {"a:1", "b:1", "c:1", "d:1"}) m.Track(t, "");
  m.Reply("a:1", 1'000, 0);
  m.Reply("b:1", 2'000, 0);
  m.Reply("c:1", 3'000, 0);
  m.Reply("d:1", 4'000, 0);
  (void)m.Snapshot();
  m.Remove("a:1");
  MetricsSnapshot s = m.Snapshot();
  ASSERT_EQ(s.targets.size(), 3u);
  EXPECT_EQ(s.targets[0].second.window_p50, 2'000);
  m.Remove("b:1");
  m.Remove("c:1");  // the places compact
  s = m.Snapshot();
  ASSERT_EQ(s.targets.size(), 1u);
  EXPECT_EQ(s.targets[0].first, "d:1");
  EXPECT_EQ(s.targets[0].second.window_p50, 4'000);
  EXPECT_EQ(s.targets[0].second.window_replies, 1);
}

// An exporter's largest fleet: 100,000 targets with labels fit once it
// sets the limits, and go again in any order.
TEST(MetricsTest, TracksAFleetOfAHundredThousand) {
  constexpr std::size_t kFleet = 100'000;
  const std::string labels = ",site=\"" + std::string(64, 's') + "\"";
  Metrics m(DefaultBuckets(), kDefaultWindowMs,
            {.most_targets = kFleet,
             .most_name_bytes = kFleet * (Metrics::kLongestTarget + 128),
             .all_window_replies = kFleet * 10});
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kFleet; ++i) {
    names.push_back("198." + std::to_string(i / 65536) + "." +
                    std::to_string(i / 256 % 256) + "." +
                    std::to_string(i % 256) + ":443");
    ASSERT_TRUE(m.Track(names.back(), labels)) << i;
  }
  EXPECT_FALSE(m.Track("one-more:1", ""));
  for (std::size_t i = 0; i < kFleet; ++i) m.Reply(names[i], 500, 1'000);
  EXPECT_EQ(m.Snapshot().targets.size(), kFleet);
  for (std::size_t i = 0; i < kFleet; i += 2) m.Remove(names[i]);
  for (std::size_t i = 1; i < kFleet; i += 2) m.Remove(names[i]);
  const MetricsSnapshot s = m.Snapshot();
  EXPECT_TRUE(s.targets.empty());
  EXPECT_EQ(s.untracked_probes, 0);
}

TEST(MetricsTest, ValidUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                  // cut short
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strings::ValidUtf8(c.in), c.out) << c.in;
}

// The window's quantiles are the report's nearest-rank percentiles of the
// same replies, for any count (the ranks round up) and in any order.
TEST(WindowTest, QuantilesAreTheReportsPercentiles) {
  for (const int n : {1, 2, 3, 10, 99, 100, 101, 1000, 1001}) {
    Metrics m;
    ValueCounts counts;
    for (int i = 0; i < n; ++i) {
      // A spread with repeats, not in order.
      const std::int64_t micros = 10'000 + (i * 7919) % 997 + (i % 5) * 3;
      m.Probe("h:1", true, micros, 1'000'000 + i);
      m.Probe("h:1", false, 0, 1'000'000 + i);  // failures are no replies
      counts.emplace_back(micros, 1);
    }
    std::sort(counts.begin(), counts.end());
    const TargetMetrics t = Only(m.Snapshot());
    ASSERT_EQ(t.window_replies, n);
    EXPECT_EQ(t.window_p50, NearestRank(counts, n, 50)) << n;
    EXPECT_EQ(t.window_p90, NearestRank(counts, n, 90)) << n;
    EXPECT_EQ(t.window_p99, NearestRank(counts, n, 99)) << n;
  }
}

// The window ends at the latest arrival of any target's line, that is not
// the clock, and reaches back its span, the moment at its start excluded.
TEST(WindowTest, RepliesLeaveByTheLatestArrival) {
  Metrics m(DefaultBuckets(), 1'000);
  m.Probe("a:1", true, 5'000, 10'000);
  m.Probe("a:1", true, 9'000, 10'500);
  m.Probe("b:1", false, 0, 11'000);  // another target's line moves time
  MetricsSnapshot s = m.Snapshot();
  EXPECT_EQ(s.targets[0].second.window_replies, 1);
  EXPECT_EQ(s.targets[0].second.window_p99, 9'000);
  EXPECT_EQ(s.targets[1].second.window_replies, 0);
  // A clock stepped back: the window stays where it was.
  m.Probe("b:1", true, 7'000, 2'000);
  s = m.Snapshot();
  EXPECT_EQ(s.targets[0].second.window_replies, 1);
  EXPECT_EQ(s.targets[1].second.window_p50, 7'000);
  m.Probe("b:1", false, 0, 11'499);
  EXPECT_EQ(m.Snapshot().targets[0].second.window_replies, 1);
  m.Probe("b:1", false, 0, 11'500);
  s = m.Snapshot();
  EXPECT_EQ(s.targets[0].second.window_replies, 0);
  EXPECT_EQ(s.targets[1].second.window_replies, 1);  // at 11'000 now
  // The counters keep every reply.
  EXPECT_EQ(s.targets[0].second.replies, 2);
}

// Past its share a target keeps its latest replies: the cap of one target,
// or the cap of all divided among the targets seen.
TEST(WindowTest, KeepsTheLatestRepliesWithinItsShare) {
  Metrics m(DefaultBuckets(), kDefaultWindowMs,
            {.most_window_replies = 3, .all_window_replies = 4});
  for (const std::int64_t micros : {9, 1, 2, 3})
    m.Probe("a:1", true, micros, 0);
  TargetMetrics a = Only(m.Snapshot());
  EXPECT_EQ(a.window_replies, 3);
  EXPECT_EQ(a.window_p99, 3);  // 9 went first
  m.Probe("b:1", true, 8, 0);
  const MetricsSnapshot s = m.Snapshot();
  EXPECT_EQ(s.targets[0].second.window_replies, 2);  // 4 / 2 targets
  EXPECT_EQ(s.targets[0].second.window_p50, 2);
  EXPECT_EQ(s.targets[1].second.window_replies, 1);
}

// The window as it was kept before it was packed: every reply's arrival
// and time, dropped by the same rules. The packed window must hold the
// same replies and give the same percentiles.
struct PlainWindow {
  std::int64_t span_ms;
  std::size_t keep;
  std::int64_t latest = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> replies;  // ms, us

  void Reply(std::int64_t micros, std::int64_t ms) {
    latest = std::max(latest, ms);
    replies.emplace_back(latest, micros);
    Trim();
  }
  void Trim() {
    while (!replies.empty() && (replies.size() > keep ||
                                replies.front().first <= latest - span_ms)) {
      replies.erase(replies.begin());
    }
  }
  std::int64_t Percentile(int percent) const {
    std::vector<std::int64_t> times;
    for (const auto& r : replies) times.push_back(r.second);
    std::sort(times.begin(), times.end());
    return times[static_cast<std::size_t>(
        NearestRankOf(static_cast<std::int64_t>(times.size()), percent) - 1)];
  }
};

TEST(WindowTest, PackedWindowKeepsExactlyTheSameReplies) {
  constexpr std::int64_t kSpan = 300'000;
  constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::size_t keep;
    // Arrival gaps and reply times, used in turn until `replies`.
    std::vector<std::int64_t> gaps;
    std::vector<std::int64_t> micros;
    int replies;
  };
  const Case cases[] = {
      {"a steady pace wraps the ring many times",
       100'000,
       {1'000},
       {250, 9'000, 31'000},
       2'000},
      {"gaps of every width, past the window and just within it",
       100'000,
       {1, 127, 128, 65'535, 65'536, kSpan - 1, kSpan, kSpan + 1, 1'000,
        1'000'000'000, 0, 0, 2'000'000'000'000},
       {700},
       200},
      {"gaps that swing up and down",
       100'000,
       {1, 100'000, 2, 50'000, 0, 7},
       {1'200, 800},
       500},
      {"replies that leave on the span's very end",
       100'000,
       {100'000, 99'999, 100'001, 100'000, 1, 99'999},
       {3'000, 1'000, 2'000},
       500},
      {"reply times of every width",
       100'000,
       {500},
       {0, 1, 127, 128, 16'383, 16'384, 2'097'152, 60'000'000,
        std::int64_t{1} << 40, kBig, -1},
       700},
      {"the share drops the oldest", 7, {10, 3'000}, {5, 500, 50'000}, 300},
      {"the clock stepped back",
       100'000,
       {1'000, -5'000, 2'000, -400'000},
       {300, 400},
       400},
  };
  for (const Case& c : cases) {
    Metrics m({1'000}, kSpan, {.most_window_replies = c.keep});
    ASSERT_TRUE(m.Track("h:1", ""));
    PlainWindow plain{
        .span_ms = kSpan, .keep = c.keep, .latest = 0, .replies = {}};
    std::int64_t ms = 1'700'000'000'000;
    for (int i = 0; i < c.replies; ++i) {
      ms += c.gaps[static_cast<std::size_t>(i) % c.gaps.size()];
      const std::int64_t us =
          c.micros[static_cast<std::size_t>(i * 7) % c.micros.size()];
      m.Reply("h:1", us, ms);
      plain.Reply(us, ms);
      // Looked at now and then: quantiles worked out, then changed again.
      if (i % 13 != 0 && i != c.replies - 1) continue;
      const TargetMetrics t = Only(m.Snapshot());
      ASSERT_EQ(t.window_replies,
                static_cast<std::int64_t>(plain.replies.size()))
          << c.name << " at " << i;
      ASSERT_EQ(t.window_p50, plain.Percentile(50)) << c.name << " at " << i;
      ASSERT_EQ(t.window_p90, plain.Percentile(90)) << c.name << " at " << i;
      ASSERT_EQ(t.window_p99, plain.Percentile(99)) << c.name << " at " << i;
    }
  }
}

}  // namespace
}  // namespace metrics
