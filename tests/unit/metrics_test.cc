/*
 * Exercises the parsing of bucket bounds, the per-target probe counters and the UTF-8 cleaning of
 * target names. The parsing tests run tables of texts against ParseBuckets, which gives a result
 * through its return value, the bounds and the error text. The counter tests feed a fresh Metrics
 * through Probe and RunDone, then check copies taken with Snapshot, so the order of those calls is
 * part of what is tested.
 */
#include "report/metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace report {
namespace {

TEST(BucketsTest, ParsesSecondsIntoMicroseconds) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> micros;
  };
  // A digit on one side of the point is enough: ".5" gives 500,000 and "2." gives 2,000,000. The
  // fourth case holds the smallest step, one microsecond, and nine whole digits with six decimals,
  // which needs 64 bits.
  const Case cases[] = {
      {"0.001,0.01,0.1", {1'000, 10'000, 100'000}},
      {"1", {1'000'000}},
      {".5,2.", {500'000, 2'000'000}},
      {"0.000001,999999999.999999", {1, 999'999'999'999'999}},
      {"0.0005,1,2.5,10", {500, 1'000'000, 2'500'000, 10'000'000}},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> out;
    std::string error;
    EXPECT_TRUE(ParseBuckets(c.text, &out, &error)) << c.text << ": " << error;
    EXPECT_EQ(out, c.micros) << c.text;
  }
}

TEST(BucketsTest, RejectsWithAMessage) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The message quotes the bound at fault, not the whole list: "1,0.5" names "0.5". Bounds must
  // rise strictly, so a repeated one fails too, and a blank is not trimmed.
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
    // The 7 shows that a failed parse leaves the output alone, even when good bounds come before
    // the bad one, as in "0.1,,1".
    std::vector<std::int64_t> out = {7};
    std::string error;
    EXPECT_FALSE(ParseBuckets(c.text, &out, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(out, std::vector<std::int64_t>{7}) << c.text;
  }
  // The bounds 1, 2, 3 and so on are valid and rising, so only their number can be refused. The
  // expected text spells out 64, so it must change together with kMostBuckets.
  std::string many;
  for (std::size_t i = 1; i <= kMostBuckets + 1; ++i) {
    if (i > 1) many += ',';
    many += std::to_string(i);
  }
  std::vector<std::int64_t> out;
  std::string error;
  EXPECT_FALSE(ParseBuckets(many, &out, &error));
  EXPECT_EQ(error, "more than 64 bucket bounds");
}

// Returns a copy, so callers may pass a temporary snapshot. With no target, at() throws and fails
// the test instead of reading past the end.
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
  // Bounds are inclusive and the counts are per bucket, not cumulative: 0 and 1,000 fall in the
  // first, 1,001 and 2,500 in the second. Running totals would give {2, 4}.
  EXPECT_EQ(t.counts, (std::vector<std::int64_t>{2, 2}));
  EXPECT_EQ(t.replies, 6);  // two above the last bound: only in +Inf
}

// The failed probe raises probes but not replies. The sum is 999,999 + 999,999 + 3,000,000,002 =
// 3,002,000,000 microseconds, kept as 3,002 whole seconds and a remainder of 0.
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
  Metrics m(DefaultBuckets(), 2);
  m.Probe("a:1", true, 1, 0);
  m.Probe("b:1", false, 0, 0);
  m.Probe("c:1", true, 1, 0);
  m.Probe("c:1", true, 1, 0);
  // Ending the run of an untracked target must neither create an entry for it nor add to
  // untracked_probes, which stays at the two probes above.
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

// The limit is inclusive: a name of exactly kLongestTarget bytes gets an entry, one byte more does
// not.
TEST(MetricsTest, OverlongTargetsAreOnlyCounted) {
  Metrics m;
  m.Probe(std::string(Metrics::kLongestTarget, 'x'), true, 1, 0);
  m.Probe(std::string(Metrics::kLongestTarget + 1, 'x'), true, 1, 0);
  const MetricsSnapshot s = m.Snapshot();
  EXPECT_EQ(s.targets.size(), 1u);
  EXPECT_EQ(s.untracked_probes, 1);
}

// Each invalid byte becomes U+FFFD, the bytes ef bf bd, before the target is looked up. The third
// name already contains that character, so all three probes land on one entry.
TEST(MetricsTest, TargetsThatDifferInInvalidBytesShareOneLabel) {
  Metrics m;
  m.Probe("h\xff:1", true, 1, 0);
  m.Probe("h\xfe:1", true, 1, 0);
  m.Probe("h\xef\xbf\xbd:1", true, 1, 0);
  const TargetMetrics t = Only(m.Snapshot());
  EXPECT_EQ(m.Snapshot().targets[0].first, "h\xef\xbf\xbd:1");
  EXPECT_EQ(t.probes, 3);
}

// Invalid input gets one U+FFFD for each byte, not one for each broken sequence: the cut-short e2
// 82 yields two. The last case encodes a value above U+10FFFF and yields four.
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
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace report
