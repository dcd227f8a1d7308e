/*
 * Pins the metrics page down to the byte in its two formats, Prometheus text and OpenMetrics.
 * Probe lines go into a Metrics, and its Snapshot is what the writers render. Reply times go in as
 * whole microseconds and timestamps as Unix milliseconds, and both come out as decimal seconds.
 * The window of recent replies moves with the timestamps the probes carry, so fixed times give a
 * fixed page. Label escaping, the largest page and the choice of format from an Accept header are
 * checked as well.
 */
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "metrics/negotiate.h"

namespace metrics {
namespace {

// Two targets: one with replies on and past the bounds that ended its
// run, one whose name needs escaping and that saw only a failure.
MetricsSnapshot Fixture() {
  // The bounds are in microseconds and inclusive. The reply of 1'000 counts in the first bucket,
  // while 2'731 is past 2'500 and counts only in +Inf, so the cumulative buckets read 1, 1, 2. The
  // sum is 1'000 + 2'731 = 3'731, printed as 0.003731.
  Metrics m({1'000, 2'500}, kDefaultWindowMs, {.most_targets = 1});
  m.Probe("198.18.0.2:8080", true, 1'000, 1'700'000'000'000);
  m.Probe("198.18.0.2:8080", false, 0, 1'700'000'001'000);
  // With two replies the nearest rank for 0.5 is ceil(0.5 * 2) = 1, which gives 1'000; for 0.9 and
  // 0.99 it is 2, which gives 2'731. The failure in between has no time to rank.
  m.Probe("198.18.0.2:8080", true, 2'731, 1'700'000'002'045);
  m.RunDone("198.18.0.2:8080");
  m.Probe("other:1", true, 1, 0);  // past the bound of one target
  return m.Snapshot();
}

// The whole page is compared, so the order of the families, the wording of HELP and the number of
// decimals are all fixed here. other:1 gets no series of its own and shows only in the untracked
// count. The HELP texts are the same in both formats, so new wording touches both listings.
TEST(ExpositionTest, PrometheusText) {
  EXPECT_EQ(
      PrometheusText(Fixture()),
      R"(# HELP ferrow_probes_total Probe lines read: replies and failed connections.
# TYPE ferrow_probes_total counter
ferrow_probes_total{target="198.18.0.2:8080"} 3
# HELP ferrow_replies_total Probe lines that read a reply.
# TYPE ferrow_replies_total counter
ferrow_replies_total{target="198.18.0.2:8080"} 2
# HELP ferrow_failures_total Probe lines that read a failed connection.
# TYPE ferrow_failures_total counter
ferrow_failures_total{target="198.18.0.2:8080"} 1
# HELP ferrow_reply_seconds Handshake times of the replies, as the probe lines print them.
# TYPE ferrow_reply_seconds histogram
ferrow_reply_seconds_bucket{target="198.18.0.2:8080",le="0.001"} 1
ferrow_reply_seconds_bucket{target="198.18.0.2:8080",le="0.0025"} 1
ferrow_reply_seconds_bucket{target="198.18.0.2:8080",le="+Inf"} 2
ferrow_reply_seconds_sum{target="198.18.0.2:8080"} 0.003731
ferrow_reply_seconds_count{target="198.18.0.2:8080"} 2
# HELP ferrow_reply_window_seconds Nearest-rank percentiles of the replies read in the last 300 s, exactly as ferrow-stats' summary computes them.
# TYPE ferrow_reply_window_seconds summary
ferrow_reply_window_seconds{target="198.18.0.2:8080",quantile="0.5"} 0.001000
ferrow_reply_window_seconds{target="198.18.0.2:8080",quantile="0.9"} 0.002731
ferrow_reply_window_seconds{target="198.18.0.2:8080",quantile="0.99"} 0.002731
# HELP ferrow_reply_last_seconds Handshake time of the latest reply.
# TYPE ferrow_reply_last_seconds gauge
ferrow_reply_last_seconds{target="198.18.0.2:8080"} 0.002731
# HELP ferrow_probe_last_timestamp_seconds When the latest probe line was read, in seconds since the Unix epoch.
# TYPE ferrow_probe_last_timestamp_seconds gauge
ferrow_probe_last_timestamp_seconds{target="198.18.0.2:8080"} 1700000002.045
# HELP ferrow_run_done 1 once the latest run of the target reached ferrow's summary, else 0.
# TYPE ferrow_run_done gauge
ferrow_run_done{target="198.18.0.2:8080"} 1
# HELP ferrow_untracked_probes_total Probe lines of targets past the first 1 or past 65536 bytes of target labels (or of overlong ones), counted only here.
# TYPE ferrow_untracked_probes_total counter
ferrow_untracked_probes_total 1
)");
}

// The figures are those of the Prometheus page, framed differently: TYPE comes before HELP, a
// counter's family drops _total while its sample keeps it, families in seconds get a UNIT line,
// and # EOF ends the page.
TEST(ExpositionTest, OpenMetricsText) {
  EXPECT_EQ(OpenMetricsText(Fixture()),
            R"(# TYPE ferrow_probes counter
# HELP ferrow_probes Probe lines read: replies and failed connections.
ferrow_probes_total{target="198.18.0.2:8080"} 3
# TYPE ferrow_replies counter
# HELP ferrow_replies Probe lines that read a reply.
ferrow_replies_total{target="198.18.0.2:8080"} 2
# TYPE ferrow_failures counter
# HELP ferrow_failures Probe lines that read a failed connection.
ferrow_failures_total{target="198.18.0.2:8080"} 1
# TYPE ferrow_reply_seconds histogram
# UNIT ferrow_reply_seconds seconds
# HELP ferrow_reply_seconds Handshake times of the replies, as the probe lines print them.
ferrow_reply_seconds_bucket{target="198.18.0.2:8080",le="0.001"} 1
ferrow_reply_seconds_bucket{target="198.18.0.2:8080",le="0.0025"} 1
ferrow_reply_seconds_bucket{target="198.18.0.2:8080",le="+Inf"} 2
ferrow_reply_seconds_sum{target="198.18.0.2:8080"} 0.003731
ferrow_reply_seconds_count{target="198.18.0.2:8080"} 2
# TYPE ferrow_reply_window_seconds summary
# UNIT ferrow_reply_window_seconds seconds
# HELP ferrow_reply_window_seconds Nearest-rank percentiles of the replies read in the last 300 s, exactly as ferrow-stats' summary computes them.
ferrow_reply_window_seconds{target="198.18.0.2:8080",quantile="0.5"} 0.001000
ferrow_reply_window_seconds{target="198.18.0.2:8080",quantile="0.9"} 0.002731
ferrow_reply_window_seconds{target="198.18.0.2:8080",quantile="0.99"} 0.002731
# TYPE ferrow_reply_last_seconds gauge
# UNIT ferrow_reply_last_seconds seconds
# HELP ferrow_reply_last_seconds Handshake time of the latest reply.
ferrow_reply_last_seconds{target="198.18.0.2:8080"} 0.002731
# TYPE ferrow_probe_last_timestamp_seconds gauge
# UNIT ferrow_probe_last_timestamp_seconds seconds
# HELP ferrow_probe_last_timestamp_seconds When the latest probe line was read, in seconds since the Unix epoch.
ferrow_probe_last_timestamp_seconds{target="198.18.0.2:8080"} 1700000002.045
# TYPE ferrow_run_done gauge
# HELP ferrow_run_done 1 once the latest run of the target reached ferrow's summary, else 0.
ferrow_run_done{target="198.18.0.2:8080"} 1
# TYPE ferrow_untracked_probes counter
# HELP ferrow_untracked_probes Probe lines of targets past the first 1 or past 65536 bytes of target labels (or of overlong ones), counted only here.
ferrow_untracked_probes_total 1
# EOF
)");
}

// A target without a reply has no last reply time and no quantiles (nor
// one whose replies left the window); one seen only through its summary has
// no probe time either.
TEST(ExpositionTest, GaugesWithoutAValueAreLeftOut) {
  // The window is 1'000 ms long. The failure of a:1 at 2'500 comes 1'500 ms after the reply of
  // c:1, so that reply falls out of the window although c:1 itself saw nothing later.
  Metrics m({1'000}, 1'000);
  m.Probe("c:1", true, 700, 1'000);
  m.Probe("a:1", false, 0, 2'500);
  m.RunDone("b:1");
  const std::string text = PrometheusText(m.Snapshot());
  EXPECT_EQ(text.find("ferrow_reply_last_seconds{target=\"a:1\""),
            std::string::npos);
  EXPECT_EQ(text.find("ferrow_reply_window_seconds{"), std::string::npos);
  // The family's header is written even when no target has a quantile to show.
  EXPECT_NE(text.find("# TYPE ferrow_reply_window_seconds summary\n"),
            std::string::npos);
  EXPECT_NE(text.find("the last 1 s,"), std::string::npos);
  EXPECT_NE(text.find("ferrow_probe_last_timestamp_seconds{target=\"a:1\"} "
                      "2.500\n"),
            std::string::npos);
  EXPECT_EQ(text.find("ferrow_probe_last_timestamp_seconds{target=\"b:1\"}"),
            std::string::npos);
  EXPECT_NE(text.find("ferrow_run_done{target=\"b:1\"} 1\n"),
            std::string::npos);
  // Unlike the gauges, the histogram is written for a target without replies, with a sum of zero.
  EXPECT_NE(text.find("ferrow_reply_seconds_sum{target=\"a:1\"} 0.000000\n"),
            std::string::npos);
}

// Both replies lie exactly on the largest bound, so its bucket holds 2 and the lower ones 0. Their
// sum of 1'999'999'999'999'998 microseconds has to keep all 16 digits. A bound of whole seconds is
// printed with one decimal: 10'000'000 becomes 10.0.
TEST(ExpositionTest, BoundsAndSumsKeepEveryDigit) {
  Metrics m({1, 10'000'000, 999'999'999'999'999});
  m.Probe("a:1", true, 999'999'999'999'999, 0);
  m.Probe("a:1", true, 999'999'999'999'999, 0);
  const std::string text = PrometheusText(m.Snapshot());
  for (const char* want : {"le=\"0.000001\"} 0\n", "le=\"10.0\"} 0\n",
                           "le=\"999999999.999999\"} 2\n",
                           "_sum{target=\"a:1\"} 1999999999.999998\n"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
}

// The largest page: as many targets as are tracked, their labels filling
// the budget of bytes, every figure at its widest. doc/ferrow-stats.1
// (METRICS) states these sizes.
TEST(ExpositionTest, PageStaysWithinItsLargestSize) {
  constexpr std::int64_t kWidest = std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> longest;  // 64 bounds of 16 characters
  // i counts down so that the bounds rise, from 999'999'999'999'936 to 999'999'999'999'999. Each
  // prints as nine digits, a point and six digits.
  for (std::int64_t i = 63; i >= 0; --i) {
    longest.push_back(999'999'999'999'999 - i);
  }
  const struct {
    std::vector<std::int64_t> bounds;
    std::size_t most;
  } cases[] = {{DefaultBuckets(), 9'700'000}, {longest, 10'900'000}};
  for (const auto& c : cases) {
    // These are the default limits, which the Metrics below runs with too. Raising them makes the
    // page larger, and the figures in cases must then follow.
    const MetricsLimits limits;
    Metrics m(c.bounds, kLongestWindowMs);
    const std::size_t targets = limits.most_targets;
    for (std::size_t i = 0; i < targets; ++i) {
      // Names of 65 and 66 bytes that add up to the budget exactly.
      std::string name = std::to_string(i) + ":";
      // Shares the budget out evenly and gives the remainder, a byte each, to the first names: 10
      // bytes over 3 targets would be 4, 3 and 3. The number in the name keeps it distinct; the
      // h's are only padding.
      const std::size_t size = limits.most_name_bytes / targets +
                               (i < limits.most_name_bytes % targets ? 1 : 0);
      name.insert(0, size - name.size(), 'h');
      m.Probe(name, true, 1, 0);
    }
    m.Probe("one:1", true, 1, 0);  // no room left
    MetricsSnapshot s = m.Snapshot();
    ASSERT_EQ(s.targets.size(), targets);
    s.untracked_probes = kWidest;
    // The widest figures are written straight into the snapshot, since no practical number of
    // Probe calls would reach them.
    for (auto& [name, t] : s.targets) {
      t.probes = t.replies = kWidest;
      // This gives 9223372036854 and, on the next line, 775807, so the sum prints as
      // 9223372036854.775807.
      t.sum_seconds = kWidest / 1'000'000;  // the widest sum that fits
      t.sum_micros = kWidest % 1'000'000;
      // Every cumulative count of 19 digits, none past the replies.
      t.counts.assign(c.bounds.size(), 1);
      // counts holds each bucket by itself, not the running total. With 64 bounds the totals run
      // from the maximum less 64 up to the maximum less 1, so they keep 19 digits, do not overflow
      // and stay below replies.
      t.counts[0] = kWidest - static_cast<std::int64_t>(c.bounds.size());
      t.last_reply_micros = t.last_probe_unix_ms = kWidest;
      t.window_p50 = t.window_p90 = t.window_p99 = kWidest;
      t.run_done = true;
    }
    const std::size_t text = PrometheusText(s).size();
    const std::size_t om = OpenMetricsText(s).size();
    EXPECT_LE(text, c.most);
    EXPECT_LE(om, c.most);
    // The figure stated is the bound, not far above it.
    EXPECT_GT(std::max(text, om), c.most * 99 / 100) << text << " " << om;
  }
}

// Only the backslash, the double quote and the line feed are escaped; a tab and UTF-8 bytes pass
// unchanged. An added backslash must not be escaped again: the three characters of the fifth case
// become six, not more.
TEST(ExpositionTest, EscapesLabelValues) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"198.18.0.2:80", "198.18.0.2:80"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\":1", "say \\\"hi\\\":1"},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"[::1]:80 \xc3\xa9\t", "[::1]:80 \xc3\xa9\t"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeLabelValue(c.in), c.out);
  // Goes through a whole page, to show that the writer applies the escaping to the target label.
  Metrics m;
  m.Probe("a\"b\\c:1", true, 1, 0);
  EXPECT_NE(PrometheusText(m.Snapshot())
                .find("ferrow_probes_total{target=\"a\\\"b\\\\c:1\"} 1\n"),
            std::string::npos);
}

// OpenMetrics has to be named, in any letter case; a wildcard alone does not ask for it. Version
// 0.0.1 does not count, nor does an entry whose q is 0, above 1 or not a number. Against
// text/plain the higher q wins and a tie goes to OpenMetrics: 0.5 against 0.5 chooses it, while
// text/plain without a q stands at 1 and beats 0.5.
TEST(ExpositionTest, ChoosesOpenMetricsOnlyWhenAsked) {
  struct Case {
    const char* accept;
    bool open_metrics;
  };
  const Case cases[] = {
      {"", false},
      {"*/*", false},
      {"text/plain", false},
      {"application/openmetrics-text", true},
      {"Application/OpenMetrics-Text; Version=1.0.0", true},
      {"application/openmetrics-text;version=\"1.0.0\"", true},
      // What Prometheus 2.42 sends.
      {"application/openmetrics-text;version=1.0.0,application/"
       "openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,"
       "*/*;q=0.1",
       true},
      {"application/openmetrics-text;version=0.0.1", false},
      {"application/openmetrics-text;q=0", false},
      {"application/openmetrics-text;q=0.5, text/plain", false},
      {"text/plain;q=0.5, application/openmetrics-text;q=0.5", true},
      {"application/openmetrics-text;q=bad", false},
      {"application/openmetrics-text;q=1.5", false},
      {"application/openmetrics-text ; q=0.9 , */*;q=0.8", true},
      {"application/json", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsOpenMetrics(c.accept), c.open_metrics) << c.accept;
  }
  const Exposition om =
      Expose(MetricsSnapshot{}, "application/openmetrics-text");
  EXPECT_STREQ(om.content_type, kOpenMetricsContentType);
  // The last six characters are # EOF and its line feed, present even when the snapshot is empty.
  EXPECT_EQ(om.body.substr(om.body.size() - 6), "# EOF\n");
  const Exposition text = Expose(MetricsSnapshot{}, "*/*");
  EXPECT_STREQ(text.content_type, kPrometheusContentType);
  EXPECT_EQ(text.body.find("# EOF"), std::string::npos);
}

}  // namespace
}  // namespace metrics
