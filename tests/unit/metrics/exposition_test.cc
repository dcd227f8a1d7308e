/*
 * Feeds probe results into a Metrics, takes a snapshot and compares the pages rendered from it
 * with the exact text a scraper would read. Two fixtures supply most of the data: one fills
 * targets by Probe, as lines read by ferrow-stats, the other by Track, Reply and Failure, as an
 * exporter does. A PageSpec picks the families and wording, and the same snapshot can go to either
 * text format. Later tests cover the limits on page size, label escaping, and the choice of format
 * and compression from request headers.
 */
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ferrow_exporter/page.h"
#include "ferrow_stats/page.h"
#include "metrics/negotiate.h"

namespace metrics {
namespace {

// ferrow-stats' page.
PageSpec LinesRead() { return ferrow_stats::MetricsPage(); }

// Two targets: one with replies on and past the bounds that ended its
// run, one whose name needs escaping and that saw only a failure.
MetricsSnapshot Fixture() {
  // Bounds are in microseconds: 1'000 and 2'500 print as le="0.001" and le="0.0025". The limit of
  // one target makes the second name below go untracked.
  Metrics m({1'000, 2'500}, kDefaultWindowMs, {.most_targets = 1});
  // A time equal to a bound belongs to that bucket, so this reply counts under le="0.001".
  m.Probe("198.18.0.2:8080", true, 1'000, 1'700'000'000'000);
  m.Probe("198.18.0.2:8080", false, 0, 1'700'000'001'000);
  // 2'731 is past the last bound and shows up in +Inf alone. The sum is 1'000 + 2'731 = 3'731
  // microseconds, printed as 0.003731.
  m.Probe("198.18.0.2:8080", true, 2'731, 1'700'000'002'045);
  m.RunDone("198.18.0.2:8080");
  m.Probe("other:1", true, 1, 0);  // past the bound of one target
  return m.Snapshot();
}

// The whole page is compared, so the order of families, the label order and the digits are all
// part of the contract. Buckets are cumulative: 1, 1, then 2 at +Inf, which equals the count. For
// the quantiles of two replies, the nearest rank is 1 for 0.5 (0.5 * 2) and 2 for 0.9 (1.8 rounded
// up), hence 0.001000 and 0.002731.
TEST(ExpositionTest, PrometheusText) {
  EXPECT_EQ(
      PrometheusText(Fixture(), LinesRead()),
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

// The samples are those of the Prometheus text; the lines around them differ. TYPE comes before
// HELP, families in seconds get a UNIT line, a counter's family name drops the _total that its
// sample keeps, and "# EOF" must end the page.
TEST(ExpositionTest, OpenMetricsText) {
  EXPECT_EQ(OpenMetricsText(Fixture(), LinesRead()),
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
  // The second argument is the window in milliseconds. The reply of c:1 at 1'000 is 1'500 ms older
  // than the probe of a:1 at 2'500, so it lies outside a window of 1'000 ms.
  Metrics m({1'000}, 1'000);
  m.Probe("c:1", true, 700, 1'000);
  m.Probe("a:1", false, 0, 2'500);
  m.RunDone("b:1");
  const std::string text = PrometheusText(m.Snapshot(), LinesRead());
  EXPECT_EQ(text.find("ferrow_reply_last_seconds{target=\"a:1\""),
            std::string::npos);
  // The brace at the end makes this match samples only. The family's TYPE line stays on the page
  // even when no target has a quantile to show.
  EXPECT_EQ(text.find("ferrow_reply_window_seconds{"), std::string::npos);
  EXPECT_NE(text.find("# TYPE ferrow_reply_window_seconds summary\n"),
            std::string::npos);
  // The HELP text takes its span from the window given above, 1'000 ms, and not from the default
  // of 300 s.
  EXPECT_NE(text.find("the last 1 s,"), std::string::npos);
  EXPECT_NE(text.find("ferrow_probe_last_timestamp_seconds{target=\"a:1\"} "
                      "2.500\n"),
            std::string::npos);
  EXPECT_EQ(text.find("ferrow_probe_last_timestamp_seconds{target=\"b:1\"}"),
            std::string::npos);
  EXPECT_NE(text.find("ferrow_run_done{target=\"b:1\"} 1\n"),
            std::string::npos);
  // Unlike the gauges, a sum has a true value before the first reply: zero.
  EXPECT_NE(text.find("ferrow_reply_seconds_sum{target=\"a:1\"} 0.000000\n"),
            std::string::npos);
}

// An exporter's targets: an address with labels, replies and failures of
// two reasons, SYNs sent again in a time-out and a reply; a name tracked
// and never probed, whose lookups failed; a probe of a target it does
// not track.
MetricsSnapshot ExporterFixture(std::vector<std::int64_t> bounds = {1'000,
                                                                    2'500}) {
  // The bounds are a parameter so that other tests can ask for the same targets with no bounds at
  // all.
  Metrics m(std::move(bounds), kDefaultWindowMs);
  // Labels are passed as ready-made text with a leading comma, because they are put straight after
  // the target label inside the braces.
  m.Track("198.18.0.2:8080", ",env=\"prod\",team=\"web\"");
  // The last argument marks a target whose name is looked up; it is what gives idle:1 its lookup
  // series.
  m.Track("idle:1", "", true);
  m.Address("198.18.0.2:8080", "198.18.0.2");
  m.Looked("idle:1", false, 2'000'000'000);
  // Lookup times are in nanoseconds and the latest one replaces the earlier: 1'500'000'400 prints
  // as 1.500000. The failures add up to 2.
  m.Looked("idle:1", false, 1'500'000'400);
  m.Reply("198.18.0.2:8080", 1'000, 1'700'000'000'000);
  // The second argument is the index of the reason, here 1 for timeout, and the last is the number
  // of SYNs sent again. With the one in the next reply they make the 3 on the page.
  m.Failure("198.18.0.2:8080", 1, 1'700'000'001'000, 2);
  m.Reply("198.18.0.2:8080", 2'731, 1'700'000'002'045, 1);
  // This failure is the latest probe, so it sets the last probe time to 1700000003.000, while the
  // last reply time stays that of the reply before it.
  m.Failure("198.18.0.2:8080", 0, 1'700'000'003'000);
  // Reply does not create a target, as Probe does, so nothing of this name may appear on the page.
  m.Reply("stranger:1", 5, 1'700'000'003'000);
  return m.Snapshot();
}

// The exporter's page, with its own families told apart by format.
PageSpec ProbesMade() {
  // The callback is given the format because its lines go onto the page as they are. Leaving HELP
  // out of the OpenMetrics variant lets a test tell which one was asked for.
  return ferrow_exporter::MetricsPage([](PageFormat format) {
    return std::string(format == PageFormat::kOpenMetrics
                           ? "# TYPE own gauge\nown 1\n"
                           : "# HELP own Own.\n# TYPE own gauge\nown 1\n");
  });
}

// Counters of a tracked target appear at 0 before its first probe, with one failure series for
// each reason in index order. Gauges and quantiles wait for a value, so idle:1 has none from
// probes. The address and lookup families are split the other way: the first target has an address
// and no lookups, idle:1 has lookups that failed and so no address.
TEST(ExpositionTest, ExporterPrometheusText) {
  EXPECT_EQ(
      PrometheusText(ExporterFixture(), ProbesMade()),
      R"(# HELP ferrow_probes_total Probes made: replies and failed connections.
# TYPE ferrow_probes_total counter
ferrow_probes_total{target="198.18.0.2:8080",env="prod",team="web"} 4
ferrow_probes_total{target="idle:1"} 0
# HELP ferrow_replies_total Probes that got a reply.
# TYPE ferrow_replies_total counter
ferrow_replies_total{target="198.18.0.2:8080",env="prod",team="web"} 2
ferrow_replies_total{target="idle:1"} 0
# HELP ferrow_failures_total Probes that failed, by reason.
# TYPE ferrow_failures_total counter
ferrow_failures_total{target="198.18.0.2:8080",env="prod",team="web",reason="refused"} 1
ferrow_failures_total{target="198.18.0.2:8080",env="prod",team="web",reason="timeout"} 1
ferrow_failures_total{target="198.18.0.2:8080",env="prod",team="web",reason="unreachable"} 0
ferrow_failures_total{target="198.18.0.2:8080",env="prod",team="web",reason="reset"} 0
ferrow_failures_total{target="198.18.0.2:8080",env="prod",team="web",reason="lookup"} 0
ferrow_failures_total{target="198.18.0.2:8080",env="prod",team="web",reason="other"} 0
ferrow_failures_total{target="idle:1",reason="refused"} 0
ferrow_failures_total{target="idle:1",reason="timeout"} 0
ferrow_failures_total{target="idle:1",reason="unreachable"} 0
ferrow_failures_total{target="idle:1",reason="reset"} 0
ferrow_failures_total{target="idle:1",reason="lookup"} 0
ferrow_failures_total{target="idle:1",reason="other"} 0
# HELP ferrow_reply_seconds Handshake times of the replies.
# TYPE ferrow_reply_seconds histogram
ferrow_reply_seconds_bucket{target="198.18.0.2:8080",env="prod",team="web",le="0.001"} 1
ferrow_reply_seconds_bucket{target="198.18.0.2:8080",env="prod",team="web",le="0.0025"} 1
ferrow_reply_seconds_bucket{target="198.18.0.2:8080",env="prod",team="web",le="+Inf"} 2
ferrow_reply_seconds_sum{target="198.18.0.2:8080",env="prod",team="web"} 0.003731
ferrow_reply_seconds_count{target="198.18.0.2:8080",env="prod",team="web"} 2
ferrow_reply_seconds_bucket{target="idle:1",le="0.001"} 0
ferrow_reply_seconds_bucket{target="idle:1",le="0.0025"} 0
ferrow_reply_seconds_bucket{target="idle:1",le="+Inf"} 0
ferrow_reply_seconds_sum{target="idle:1"} 0.000000
ferrow_reply_seconds_count{target="idle:1"} 0
# HELP ferrow_reply_window_seconds Nearest-rank percentiles of the replies in the last 300 s, exactly as ferrow-stats' summary computes them.
# TYPE ferrow_reply_window_seconds summary
ferrow_reply_window_seconds{target="198.18.0.2:8080",env="prod",team="web",quantile="0.5"} 0.001000
ferrow_reply_window_seconds{target="198.18.0.2:8080",env="prod",team="web",quantile="0.9"} 0.002731
ferrow_reply_window_seconds{target="198.18.0.2:8080",env="prod",team="web",quantile="0.99"} 0.002731
# HELP ferrow_reply_last_seconds Handshake time of the latest reply.
# TYPE ferrow_reply_last_seconds gauge
ferrow_reply_last_seconds{target="198.18.0.2:8080",env="prod",team="web"} 0.002731
# HELP ferrow_probe_last_timestamp_seconds When the latest probe started, in seconds since the Unix epoch.
# TYPE ferrow_probe_last_timestamp_seconds gauge
ferrow_probe_last_timestamp_seconds{target="198.18.0.2:8080",env="prod",team="web"} 1700000003.000
# HELP ferrow_target_address_info The address each target is probed at: its own, or the latest its name was found at.
# TYPE ferrow_target_address_info gauge
ferrow_target_address_info{target="198.18.0.2:8080",env="prod",team="web",address="198.18.0.2"} 1
# HELP ferrow_lookup_failures_total Lookups of the target's name that failed or took too long; no probe.
# TYPE ferrow_lookup_failures_total counter
ferrow_lookup_failures_total{target="idle:1"} 2
# HELP ferrow_lookup_duration_seconds How long the latest lookup of the target's name took.
# TYPE ferrow_lookup_duration_seconds gauge
ferrow_lookup_duration_seconds{target="idle:1"} 1.500000
# HELP ferrow_syn_retransmits_total SYNs the probes sent again, in replies and failures alike; a reply after one carries the span from the first SYN.
# TYPE ferrow_syn_retransmits_total counter
ferrow_syn_retransmits_total{target="198.18.0.2:8080",env="prod",team="web"} 3
ferrow_syn_retransmits_total{target="idle:1"} 0
# HELP own Own.
# TYPE own gauge
own 1
)");
}

// The same samples in OpenMetrics, the trailer's own lines before the end.
TEST(ExpositionTest, ExporterOpenMetricsText) {
  const MetricsSnapshot s = ExporterFixture();
  const std::string om = OpenMetricsText(s, ProbesMade());
  const std::string text = PrometheusText(s, ProbesMade());
  // Keeps the sample lines in page order and drops HELP, TYPE, UNIT and the closing "# EOF". An
  // empty line would be kept and break the comparison; reading line[0] of one is still valid, as
  // it gives the terminating NUL.
  const auto samples = [](const std::string& page) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
      if (line[0] != '#') lines.push_back(line);
    }
    return lines;
  };
  EXPECT_EQ(samples(om), samples(text));
  EXPECT_NE(om.find("# TYPE ferrow_failures counter\n"
                    "# HELP ferrow_failures Probes that failed, by reason.\n"),
            std::string::npos);
  // The expected ending is 30 characters long. It begins with the newline of the sample before,
  // which proves that the trailer has no HELP line here and that nothing stands between it and the
  // end mark.
  EXPECT_EQ(om.substr(om.size() - 30), "\n# TYPE own gauge\nown 1\n# EOF\n");
  // Without a trailer, the targets' series alone.
  const std::string bare = OpenMetricsText(s, ferrow_exporter::MetricsPage());
  // The retransmit counter of the last target is the last sample of the page, so with no trailer
  // the end mark must follow it directly.
  const std::string end =
      "ferrow_syn_retransmits_total{target=\"idle:1\"} 0\n# EOF\n";
  EXPECT_EQ(bare.substr(bare.size() - end.size()), end);
  EXPECT_NE(om.find("# TYPE ferrow_lookup_failures counter\n"),
            std::string::npos);
  EXPECT_NE(om.find("# TYPE ferrow_lookup_duration_seconds gauge\n"
                    "# UNIT ferrow_lookup_duration_seconds seconds\n"),
            std::string::npos);
}

// A target with every figure shows SeriesPerTarget series, on either page:
// the bound on a fleet's labels counts on it.
TEST(ExpositionTest, SeriesPerTargetIsWhatThePageShows) {
  // Counts lines, not matches, so a series counts once. HELP and TYPE lines never name a target
  // and stay out of the count.
  const auto lines = [](const std::string& page, const std::string& label) {
    std::size_t n = 0;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
      if (line.find(label) != std::string::npos) ++n;
    }
    return n;
  };
  // A name: its lookups have series of their own, which an address has not.
  Metrics m({1'000, 2'500}, kDefaultWindowMs);
  // Each call below brings in series that would otherwise be left out: the address, the lookup
  // duration, and the last reply, probe time and quantiles. With two bounds the exporter's page
  // then has 22: one each for probes and replies, 6 failures, 5 of the histogram, 3 quantiles, 2
  // probe gauges, the address, 2 for lookups and the retransmits.
  m.Track("web.example:443", ",env=\"prod\"", true);
  m.Address("web.example:443", "198.18.0.2");
  m.Looked("web.example:443", true, 1'000'000);
  m.Reply("web.example:443", 1'000, 1'700'000'000'000, 1);
  m.Failure("web.example:443", 1, 1'700'000'001'000);
  m.Failure("web.example:443", 0, 1'700'000'002'000);
  const MetricsSnapshot full = m.Snapshot();
  EXPECT_EQ(
      lines(PrometheusText(full, ProbesMade()), "target=\"web.example:443\""),
      SeriesPerTarget(full.bounds.size(), ProbesMade()));
  // The page of lines read comes to 14 with the same bounds: 3 counters, 5 of the histogram, 3
  // quantiles, 2 probe gauges and the run's end. The untracked counter has no target label and is
  // not part of it.
  const MetricsSnapshot lines_read = Fixture();
  EXPECT_EQ(lines(PrometheusText(lines_read, LinesRead()),
                  "target=\"198.18.0.2:8080\""),
            SeriesPerTarget(lines_read.bounds.size(), LinesRead()));
}

// What an exporter's page shows of a target after each kind of change.
TEST(ExpositionTest, ExporterPageFollowsTrackingAndRemoval) {
  // The change is made on an empty Metrics, and the page is then searched for text that must and
  // must not be there. A plain search is enough because the whole pages are compared elsewhere.
  struct Case {
    const char* name;
    std::function<void(Metrics&)> change;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // An absent string that ends in a brace rules out samples only. One without it, such as
  // ferrow_run_done, rules out the family's heading as well.
  const Case cases[] = {
      {"tracked, never probed: every count at 0, no gauge",
       [](Metrics& m) { m.Track("a:1", ",k=\"v\""); },
       {"ferrow_probes_total{target=\"a:1\",k=\"v\"} 0\n",
        "ferrow_failures_total{target=\"a:1\",k=\"v\",reason=\"lookup\"} 0\n",
        "ferrow_reply_seconds_bucket{target=\"a:1\",k=\"v\",le=\"+Inf\"} 0\n",
        "ferrow_reply_seconds_count{target=\"a:1\",k=\"v\"} 0\n"},
       {"ferrow_reply_last_seconds{", "ferrow_probe_last_timestamp_seconds{",
        "ferrow_reply_window_seconds{", "ferrow_run_done",
        "ferrow_untracked_probes_total"}},
      {"removed: no series of it at all",
       [](Metrics& m) {
         m.Track("a:1", ",k=\"v\"");
         // The second target shows that the removal takes one target and leaves the rest of the
         // page working.
         m.Track("b:1", "");
         m.Reply("a:1", 700, 1'000);
         m.Failure("a:1", 3, 2'000);
         m.Remove("a:1");
       },
       {"ferrow_probes_total{target=\"b:1\"} 0\n"},
       {"a:1"}},
      {"a probe after its removal does not bring it back",
       [](Metrics& m) {
         m.Track("a:1", "");
         m.Remove("a:1");
         // The result comes after the removal. If it created the target again, a removed target
         // would return to the page without its labels and stay there.
         m.Reply("a:1", 700, 1'000);
         m.Failure("a:1", 0, 1'000);
       },
       {"# TYPE ferrow_probes_total counter\n"},
       {"a:1"}},
      {"tracked again: from 0",
       [](Metrics& m) {
         m.Track("a:1", "");
         m.Reply("a:1", 700, 1'000);
         m.Remove("a:1");
         // Removal drops the figures along with the labels, so the count starts at 0 and the old
         // reply time is gone.
         m.Track("a:1", ",new=\"1\"");
       },
       {"ferrow_probes_total{target=\"a:1\",new=\"1\"} 0\n"},
       {"ferrow_reply_last_seconds{"}},
      {"new labels for a tracked target: its counts stay",
       [](Metrics& m) {
         m.Track("a:1", ",old=\"1\"");
         m.Failure("a:1", 2, 1'000);
         // Counts belong to the target's name, not to its labels. Tracking it again without a
         // removal swaps the label text and keeps the failure already counted.
         m.Track("a:1", ",new=\"1\"");
       },
       {"ferrow_failures_total{target=\"a:1\",new=\"1\",reason="
        "\"unreachable\"} 1\n"},
       {"old="}},
      {"a reason past the known ones is other",
       [](Metrics& m) {
         m.Track("a:1", "");
         m.Failure("a:1", 6, 1'000);
         // The known reasons have indexes 0 to 5, with other as the last. The largest value is
         // tried beside 6 because adding one to it wraps round to 0, which would count it as
         // refused; that series must stay at 0.
         m.Failure("a:1", std::numeric_limits<std::size_t>::max(), 1'000);
       },
       {"ferrow_failures_total{target=\"a:1\",reason=\"other\"} 2\n",
        "ferrow_failures_total{target=\"a:1\",reason=\"refused\"} 0\n"},
       {}},
      {"an address change replaces its series",
       [](Metrics& m) {
         m.Track("a:1", ",k=\"v\"", true);
         m.Address("a:1", "198.18.0.2");
         m.Looked("a:1", true, 1'000'000);
         // The address is a label value, so keeping the old one would leave two series for one
         // target, both at 1. The later lookup time replaces the earlier one too: 2'000'000 ns is
         // 0.002000.
         m.Address("a:1", "2001:db8::2");
         m.Looked("a:1", true, 2'000'000);
       },
       {"ferrow_target_address_info{target=\"a:1\",k=\"v\",address="
        "\"2001:db8::2\"} 1\n",
        "ferrow_lookup_failures_total{target=\"a:1\",k=\"v\"} 0\n",
        "ferrow_lookup_duration_seconds{target=\"a:1\",k=\"v\"} 0.002000\n"},
       {"198.18.0.2"}},
      {"a literal has its address and no lookup series",
       [](Metrics& m) {
         // Without the third argument the target is a literal address. It has nothing to look up,
         // so even a lookup counter at 0 would mislead.
         m.Track("198.18.0.9:1", "");
         m.Address("198.18.0.9:1", "198.18.0.9");
       },
       {"ferrow_target_address_info{target=\"198.18.0.9:1\",address="
        "\"198.18.0.9\"} 1\n"},
       {"ferrow_lookup_failures_total{", "ferrow_lookup_duration_seconds{"}},
      {"a name before any lookup: no address, no duration",
       [](Metrics& m) { m.Track("a:1", "", true); },
       {"ferrow_lookup_failures_total{target=\"a:1\"} 0\n"},
       {"ferrow_target_address_info{", "ferrow_lookup_duration_seconds{"}},
      {"a probe line's failure is other too",
       [](Metrics& m) { m.Probe("a:1", false, 0, 1'000); },
       {"ferrow_failures_total{target=\"a:1\",reason=\"other\"} 1\n"},
       {}},
  };
  for (const Case& c : cases) {
    // A new Metrics for each case keeps the targets of one from showing up in the next.
    Metrics m({1'000});
    c.change(m);
    for (const bool open_metrics : {false, true}) {
      const MetricsSnapshot s = m.Snapshot();
      const std::string page =
          open_metrics ? OpenMetricsText(s, ferrow_exporter::MetricsPage())
                       : PrometheusText(s, ferrow_exporter::MetricsPage());
      for (const char* want : c.present) {
        // Headings are written for the Prometheus text. OpenMetrics names the same counter family
        // without _total, so the search would fail there for no fault of the page.
        if (open_metrics && want[0] == '#') continue;
        EXPECT_NE(page.find(want), std::string::npos)
            << c.name << ": " << want << "\n"
            << page;
      }
      for (const char* unwanted : c.absent) {
        EXPECT_EQ(page.find(unwanted), std::string::npos)
            << c.name << ": " << unwanted << "\n"
            << page;
      }
    }
  }
}

// ferrow-stats' page takes a trailer too, after its own last family.
TEST(ExpositionTest, TrailerEndsEitherPage) {
  PageSpec spec = LinesRead();
  // A different word for each format shows that the page passes on its own format and not a fixed
  // one.
  spec.trailer = [](PageFormat format) {
    return std::string(format == PageFormat::kOpenMetrics ? "om\n" : "text\n");
  };
  const MetricsSnapshot s = Fixture();
  EXPECT_EQ(PrometheusText(s, spec), PrometheusText(s, LinesRead()) + "text\n");
  std::string om = OpenMetricsText(s, LinesRead());
  // The end mark "# EOF\n" is 6 characters long, so this puts the trailer just before it, where
  // OpenMetrics needs it: nothing may follow the mark.
  om.insert(om.size() - 6, "om\n");
  EXPECT_EQ(OpenMetricsText(s, spec), om);
}

#ifndef _WIN32
// Prometheus' own linter takes an exporter's page, labels and reasons
// included, as it takes ferrow-stats' (tests/e2e/test_metrics.py), and the
// answer to a probe.
TEST(ExpositionTest, ExporterPagesPassPromtool) {
  // The shell's exit status is nonzero when the tool is not installed. The test is then skipped
  // rather than failed, since the linter is not part of the build.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "promtool not found: install prometheus";
  }
  const std::string path = ::testing::TempDir() + "ferrow-exporter-page.prom";
  // The second page has no bounds, so its histograms are a +Inf bucket, sum and count; the linter
  // must accept that shape as well. The list of strings lives as long as the loop, so the
  // reference stays valid.
  for (const std::string& page :
       {PrometheusText(ExporterFixture(), ProbesMade()),
        PrometheusText(ExporterFixture({}), ProbesMade()),
        ProbeText(true, 2'134'000)}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(page.data(), 1, page.size(), f), page.size());
    // Closing writes out what is still buffered. It has to come before the command, which reads
    // the file from another process.
    ASSERT_EQ(std::fclose(f), 0);
    // The linter reads the page from standard input. Its error output is joined to the pipe
    // because popen carries standard output alone, and the timeout keeps a stuck run from holding
    // up the tests.
    const std::string command =
        "timeout 60 promtool check metrics <'" + path + "' 2>&1";
    FILE* lint = popen(command.c_str(), "r");
    ASSERT_NE(lint, nullptr);
    std::string said;
    char chunk[512];
    // The output is read to its end before pclose, which waits for the command: one blocked on a
    // full pipe would never exit.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, lint)) > 0;) {
      said.append(chunk, n);
    }
    const int status = pclose(lint);
    EXPECT_EQ(status, 0) << said;
    // The output must be empty as well, so that a remark made with exit status 0 also fails the
    // test.
    EXPECT_EQ(said, "") << page;
  }
  std::remove(path.c_str());
}
#endif

// Without bounds (--buckets ""), a histogram is its +Inf bucket, sum and
// count alone, in both formats.
TEST(ExpositionTest, HistogramWithoutBounds) {
  for (const bool open_metrics : {false, true}) {
    const MetricsSnapshot s = ExporterFixture({});
    const std::string page = open_metrics ? OpenMetricsText(s, ProbesMade())
                                          : PrometheusText(s, ProbesMade());
    std::string lines;
    // Gathers the histogram's sample lines. The name also occurs inside the HELP, TYPE and UNIT
    // lines, so a match counts only straight after a newline. Looking one character back is in
    // range because the page opens with a heading, which puts the first match past position 0.
    for (std::size_t at = 0;
         (at = page.find("ferrow_reply_seconds", at)) != std::string::npos;) {
      const std::size_t end = page.find('\n', at);
      if (page.compare(at - 1, 1, "\n") == 0) {
        lines += page.substr(at, end + 1 - at);
      }
      // Going on from the end of the line means that a line is looked at once, even if it holds
      // the name again.
      at = end;
    }
    EXPECT_EQ(lines,
              "ferrow_reply_seconds_bucket{target=\"198.18.0.2:8080\","
              "env=\"prod\",team=\"web\",le=\"+Inf\"} 2\n"
              "ferrow_reply_seconds_sum{target=\"198.18.0.2:8080\","
              "env=\"prod\",team=\"web\"} 0.003731\n"
              "ferrow_reply_seconds_count{target=\"198.18.0.2:8080\","
              "env=\"prod\",team=\"web\"} 2\n"
              "ferrow_reply_seconds_bucket{target=\"idle:1\",le=\"+Inf\"} 0\n"
              "ferrow_reply_seconds_sum{target=\"idle:1\"} 0.000000\n"
              "ferrow_reply_seconds_count{target=\"idle:1\"} 0\n")
        << open_metrics;
  }
}

TEST(ExpositionTest, ProbeText) {
  // The time is given in nanoseconds and printed in seconds with six decimals: 2'134'000 ns is
  // 2'134 microseconds, or 0.002134.
  EXPECT_EQ(ProbeText(true, 2'134'000),
            "# HELP probe_success Whether the TCP handshake succeeded.\n"
            "# TYPE probe_success gauge\n"
            "probe_success 1\n"
            "# HELP probe_duration_seconds How long the probe took, in "
            "seconds.\n"
            "# TYPE probe_duration_seconds gauge\n"
            "probe_duration_seconds 0.002134\n");
  // To the nearest microsecond, never below zero.
  const struct {
    // Halves round up: 2'134'499 gives 2'134 microseconds and 2'134'500 gives 2'135. A negative
    // time, as from a clock that stepped back, prints as zero. The tails begin with a space where
    // a number is meant, so that a longer number ending in the same digits cannot pass.
    bool success;
    std::int64_t ns;
    const char* tail;
  } cases[] = {
      {false, 1'000'000'000, "probe_success 0\n"},
      {false, 1'000'000'000, " 1.000000\n"},
      {true, 2'134'499, " 0.002134\n"},
      {true, 2'134'500, " 0.002135\n"},
      {true, 499, " 0.000000\n"},
      {true, -5'000, " 0.000000\n"},
      {true, 61'000'000'000, " 61.000000\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(ProbeText(c.success, c.ns).find(c.tail), std::string::npos)
        << c.ns << ": " << ProbeText(c.success, c.ns);
  }
}

TEST(ExpositionTest, BoundsAndSumsKeepEveryDigit) {
  // The bounds run from the smallest, one microsecond, to one of fifteen digits. A bound of whole
  // seconds still gets a decimal, "10.0".
  Metrics m({1, 10'000'000, 999'999'999'999'999});
  m.Probe("a:1", true, 999'999'999'999'999, 0);
  // Two replies on the last bound add up to 1'999'999'999'999'998 microseconds. All sixteen digits
  // must be printed; the usual six significant digits of a floating-point number would give 2e+09.
  m.Probe("a:1", true, 999'999'999'999'999, 0);
  const std::string text = PrometheusText(m.Snapshot(), LinesRead());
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
  // The largest value has 19 digits, the most that a count on the page can take.
  constexpr std::int64_t kWidest = std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> longest;  // 64 bounds of 16 characters
  // Counting i down makes the bounds rise, from ...936 to ...999, as a histogram needs. Each
  // prints with nine digits, a point and six decimals, such as 999999999.999936.
  for (std::int64_t i = 63; i >= 0; --i) {
    longest.push_back(999'999'999'999'999 - i);
  }
  const struct {
    std::vector<std::int64_t> bounds;
    std::size_t most;
  } cases[] = {{DefaultBuckets(), 9'700'000}, {longest, 10'900'000}};
  for (const auto& c : cases) {
    const MetricsLimits limits;
    Metrics m(c.bounds, kLongestWindowMs);
    const std::size_t targets = limits.most_targets;
    for (std::size_t i = 0; i < targets; ++i) {
      // Names of 65 and 66 bytes that add up to the budget exactly.
      std::string name = std::to_string(i) + ":";
      // The budget is shared out evenly, and the first names take one byte more until the
      // remainder is used up. The total is then exact, whatever the two limits are.
      const std::size_t size = limits.most_name_bytes / targets +
                               (i < limits.most_name_bytes % targets ? 1 : 0);
      // The padding goes in front, so the number and colon at the end keep the names distinct. The
      // share must be longer than those, or the unsigned subtraction would wrap.
      name.insert(0, size - name.size(), 'h');
      m.Probe(name, true, 1, 0);
    }
    // Both limits are reached by now, so this name must go untracked; the assertion on the number
    // of targets below would catch it otherwise.
    m.Probe("one:1", true, 1, 0);  // no room left
    MetricsSnapshot s = m.Snapshot();
    ASSERT_EQ(s.targets.size(), targets);
    // The figures are widened in the snapshot, since no run of real probes could reach them. The
    // pages are rendered from the snapshot alone, so this is enough.
    s.untracked_probes = kWidest;
    for (auto& [name, t] : s.targets) {
      t.probes = t.replies = kWidest;
      // The sum is kept as whole seconds and the microseconds left over: 9'223'372'036'854 and
      // 775'807.
      t.sum_seconds = kWidest / 1'000'000;  // the widest sum that fits
      t.sum_micros = kWidest % 1'000'000;
      // Every cumulative count of 19 digits, none past the replies.
      t.counts.assign(c.bounds.size(), 1);
      // Counts are held per bucket and added up on the page. With 64 bounds the first is the
      // maximum less 64 and each later one adds 1, so the last reaches the maximum less 1: still
      // 19 digits, with no overflow.
      t.counts[0] = kWidest - static_cast<std::int64_t>(c.bounds.size());
      t.last_reply_micros = t.last_probe_unix_ms = kWidest;
      t.window_p50 = t.window_p90 = t.window_p99 = kWidest;
      t.run_done = true;
    }
    const std::size_t text = PrometheusText(s, LinesRead()).size();
    const std::size_t om = OpenMetricsText(s, LinesRead()).size();
    // Both formats have to fit, as a scraper may ask for either. The larger one must also come
    // within one percent of the limit, for example above 9'603'000 for 9'700'000, so a page that
    // shrinks makes the stated figure due for an update.
    EXPECT_LE(text, c.most);
    EXPECT_LE(om, c.most);
    // The figure stated is the bound, not far above it.
    EXPECT_GT(std::max(text, om), c.most * 99 / 100) << text << " " << om;
  }
}

TEST(ExpositionTest, EscapesLabelValues) {
  // Backslash, double quote and newline are escaped; other bytes, UTF-8 and tabs among them, pass
  // unchanged. The row with all three turns 3 characters into 6. It would come out longer if the
  // backslashes added for the others were escaped again.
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
  Metrics m;
  // The same name goes through a whole page, to show that the target label is escaped when it is
  // rendered and not only by the helper.
  m.Probe("a\"b\\c:1", true, 1, 0);
  EXPECT_NE(PrometheusText(m.Snapshot(), LinesRead())
                .find("ferrow_probes_total{target=\"a\\\"b\\\\c:1\"} 1\n"),
            std::string::npos);
}

TEST(ExpositionTest, TakesGzipOnlyWhenAccepted) {
  // A coding's name is matched without regard to case, and a weight of 0 or one that cannot be
  // read refuses it. An entry for gzip outranks "*" in whichever order they come. Gzip then has to
  // weigh at least as much as the plain form: with "gzip;q=0.5, *;q=0.6" the star gives the plain
  // form 0.6, so gzip loses, while "*" alone weighs both the same and gzip wins.
  struct Case {
    const char* accept_encoding;
    bool gzip;
  };
  const Case cases[] = {
      {"", false},
      {"GZip", true},
      {"x-gzip", true},
      {"deflate, gzip", true},
      // What Prometheus sends.
      {"gzip", true},
      {"gzip;q=0", false},
      {"gzip ; q=0.000", false},
      {"gzip;q=0.001", true},
      {"gzip;Q=1.0", true},
      {"gzip;q=bad", false},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},
      {"*, gzip;q=0", false},
      {"deflate, br", false},
      {"identity", false},
      {"identity;q=0.5, gzip;q=0.4", false},
      {"identity;q=0.4, gzip;q=0.5", true},
      {"gzip;q=0.5, *;q=0.6", false},
      {"identity;q=0, *", true},
      // Fields joined: a later one names gzip.
      {"br,gzip", true},
      {" , ,gzip", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsGzip(c.accept_encoding), c.gzip) << c.accept_encoding;
  }
}

TEST(ExpositionTest, ChoosesOpenMetricsOnlyWhenAsked) {
  // Wildcards do not ask for OpenMetrics; it has to be named, with version 1.0.0 or no version.
  // Its weight must then be at least that of plain text: 0.5 against 0.5 chooses it, 0.5 against
  // an unweighted text/plain, which counts as 1, does not. A weight that cannot be read or is
  // above 1 rules the entry out.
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
}

TEST(ExpositionTest, ChoosesProtobufOnlyWhenPreferred) {
  // The media type alone is not enough: both parameters must name the one message and encoding
  // that can be served, quoted or not. The weight is then compared with the text formats, where a
  // tie at 0.5 goes to protobuf but 0.5 against OpenMetrics at 0.6 does not.
  struct Case {
    const char* accept;
    bool protobuf;
  };
  const Case cases[] = {
      {"", false},
      {"*/*", false},
      {"application/openmetrics-text", false},
      // What Prometheus 2.42 sends with native histograms on.
      {"application/vnd.google.protobuf;proto=io.prometheus.client."
       "MetricFamily;encoding=delimited,application/openmetrics-text;version="
       "1.0.0;q=0.8,application/openmetrics-text;version=0.0.1;q=0.75,text/"
       "plain;version=0.0.4;q=0.5,*/*;q=0.1",
       true},
      {"Application/Vnd.Google.Protobuf; Proto=io.prometheus.client."
       "MetricFamily; Encoding=\"delimited\"",
       true},
      // Another message, another encoding, or neither named.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.Metric;"
       "encoding=delimited",
       false},
      {"application/vnd.google.protobuf;proto=io.prometheus.client."
       "MetricFamily;encoding=text",
       false},
      {"application/vnd.google.protobuf", false},
      // Preferred, or at least not below text.
      {"application/vnd.google.protobuf;proto=io.prometheus.client."
       "MetricFamily;encoding=delimited;q=0.5,text/plain",
       false},
      {"application/vnd.google.protobuf;proto=io.prometheus.client."
       "MetricFamily;encoding=delimited;q=0.5,application/openmetrics-text;"
       "q=0.6",
       false},
      {"text/plain;q=0.5,application/vnd.google.protobuf;proto=io.prometheus."
       "client.MetricFamily;encoding=delimited;q=0.5",
       true},
      {"application/vnd.google.protobuf;proto=io.prometheus.client."
       "MetricFamily;encoding=delimited;q=0",
       false},
  };
  for (const Case& c : cases) {
    // The header is printed on failure, since the rows differ only in small parts of a long value.
    EXPECT_EQ(WantsProtobuf(c.accept), c.protobuf) << c.accept;
  }
}

}  // namespace
}  // namespace metrics
