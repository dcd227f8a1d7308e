/*
 * Feeds probe output through a Reader that is wired to both a Tally and a SharedMetrics, then
 * checks what the metrics hold for each target. One test compares a snapshot with rows written out
 * by hand. The other cuts one input into pieces of several sizes and, after each piece, compares
 * the metrics with the tally. The Tally and the metrics are declared before the Reader because it
 * works on both while it reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrow_stats/reader.h"
#include "ferrow_stats/report.h"

namespace ferrow_stats {
namespace {

// The expected rows below are brace lists without names, so the order of these fields is their
// meaning; swapping two integers would still compile.
struct Seen {
  std::string target;
  std::int64_t probes, replies, last_reply_micros, last_probe_unix_ms;
  bool run_done;
};

std::vector<Seen> Targets(const metrics::SharedMetrics& m) {
  std::vector<Seen> out;
  for (const auto& [target, t] : m.Snapshot().targets) {
    out.push_back({target, t.probes, t.replies, t.last_reply_micros,
                   t.last_probe_unix_ms, t.run_done});
  }
  return out;
}

void ExpectSeen(const std::vector<Seen>& got, const std::vector<Seen>& want) {
  // A fatal assertion leaves only this helper, which is enough to keep the loop from indexing past
  // the shorter vector; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].target);
    EXPECT_EQ(got[i].target, want[i].target);
    EXPECT_EQ(got[i].probes, want[i].probes);
    EXPECT_EQ(got[i].replies, want[i].replies);
    EXPECT_EQ(got[i].last_reply_micros, want[i].last_reply_micros);
    EXPECT_EQ(got[i].last_probe_unix_ms, want[i].last_probe_unix_ms);
    EXPECT_EQ(got[i].run_done, want[i].run_done);
  }
}

// The runs as the tally cuts them: a summary ends the run of the target
// read last, and a later probe of that target begins a new one.
TEST(MetricsFeedTest, ProbesAndRunEnds) {
  // Times are in microseconds, so 2.500ms is expected as 2500. The 10 in each row is the clock
  // value given to Feed; since each input ends in a line feed, the 11 given to Finish must not
  // show up.
  const struct {
    const char* name;
    std::string input;
    std::vector<Seen> want;
  } cases[] = {
      {"a summary before any probe ends nothing",
       "Test finished, success 0/0 (0.00%)\n"
       "[1] Reply from a:1: time=2.500ms\n",
       {{"a:1", 1, 1, 2500, 10, false}}},
      {"runs end to end",
       "[1] Reply from a:1: time=2.500ms\n"
       "[2] Connection to a:1 failed: timeout\n"
       "\nTest finished, success 1/2 (50.00%)\n"
       "min = 2.500ms, max = 2.500ms, avg = 2.500ms\n"
       "[1] Reply from b:2: time=0.001ms\n",
       {{"a:1", 2, 1, 2500, 10, true}, {"b:2", 1, 1, 1, 10, false}}},
      {"the same target again after its summary",
       "[1] Reply from a:1: time=1.000ms\n"
       "Test finished, success 1/1 (100.00%)\n"
       "[1] Connection to a:1 failed: refused\n",
       {{"a:1", 2, 1, 1000, 10, false}}},
      {"a summary after a change of target ends the new run only",
       "[1] Reply from a:1: time=1.000ms\n"
       "[2] Reply from b:2: time=3.000ms\n"
       "Test finished, success 2/2 (100.00%)\n",
       {{"a:1", 1, 1, 1000, 10, false}, {"b:2", 1, 1, 3000, 10, true}}},
      {"foreign and overlong lines are no probes",
       "noise\n[1] Reply from a:1: time=1.000ms\n" +
           std::string(Scanner::kLongest + 1, 'x') + "\n",
       {{"a:1", 1, 1, 1000, 10, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    metrics::SharedMetrics metrics{metrics::Metrics()};
    Tally tally;
    Reader scanner(tally, false, &metrics);
    scanner.Feed(c.input, 10);
    scanner.Finish(11);
    ExpectSeen(Targets(metrics), c.want);
  }
}

// Whatever way the bytes arrive, after each piece the metrics count the
// probe lines the tally has, and the line cut by the end of the input is
// counted when it ends.
TEST(MetricsFeedTest, CountsFollowTheLinesRead) {
  std::string input;
  for (int n = 1; n <= 300; ++n) {
    input.append("[").append(std::to_string(n));
    // Of the 300 complete lines, the multiples of 7 fail: 42 failures and 258 replies. The
    // unfinished line makes the 259th reply.
    input.append(n % 7 == 0 ? "] Connection to h:80 failed: timeout\n"
                            : "] Reply from h:80: time=1.234ms\n");
  }
  input += "[301] Reply from h:80: time=9.000ms";  // no line feed
  for (const std::size_t piece : {1, 7, 64, 4096}) {
    SCOPED_TRACE(piece);
    metrics::SharedMetrics metrics{metrics::Metrics()};
    Tally tally;
    Reader scanner(tally, false, &metrics);
    for (std::size_t at = 0; at < input.size(); at += piece) {
      scanner.Feed(std::string_view(input).substr(at, piece), 1);
      const auto targets = metrics.Snapshot().targets;
      // No target exists until the first probe line is complete, so with small pieces an empty
      // list counts as zero.
      const std::int64_t counted =
          targets.empty() ? 0 : targets[0].second.probes;
      ASSERT_EQ(counted, ProbeCount(tally)) << at;
    }
    EXPECT_EQ(ProbeCount(tally), 300);
    scanner.Finish(2);
    ExpectSeen(Targets(metrics), {{"h:80", 301, 259, 9000, 2, false}});
  }
}

}  // namespace
}  // namespace ferrow_stats
