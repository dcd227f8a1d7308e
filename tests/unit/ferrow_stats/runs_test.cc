/*
 * Checks how a stream of probe lines is cut into runs and how the figures of each run relate to
 * those of the whole input. BeginsRun is tried alone on a table; the other tests read text through
 * a Reader and look at RunSummaries, WholeSummary, RunCount, the series columns and the store of
 * ended runs. The run still open at the end of the input counts as a run but is not among the
 * ended ones, which explains the sums that are off by one below. The last two tests hold the
 * memory limits in place: old runs are dropped, yet the total still includes them.
 */
#include "ferrow_stats/tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrow_stats/reader.h"
#include "strings/format.h"

namespace ferrow_stats {
namespace {

Tally Read(const std::string& text, bool stopped = false) {
  Tally t;
  Reader s(t, false);
  s.Feed(text, 1);
  s.Finish(1);
  // Set after Finish, so a stop can act only when the summaries are made, not while lines are
  // read.
  t.stopped = stopped;
  return t;
}

std::string Reply(int n, int port, const char* time = "1.000") {
  return strings::Sprintf("[%d] Reply from 198.18.0.2:%d: time=%sms\n", n, port,
                          time);
}

std::string Failure(int n, int port) {
  return strings::Sprintf("[%d] Connection to 198.18.0.2:%d failed: timeout\n",
                          n, port);
}

// Neither the blank line nor the line of minimum, maximum and average may count as foreign; the
// cases below expect 0 foreign lines for runs that end with this text.
constexpr char kDone[] =
    "\nTest finished, success 1/1 (100.00%)\n"
    "min = 1.000ms, max = 1.000ms, avg = 1.000ms\n";

TEST(BeginsRunTest, Table) {
  Figures running;
  running.probes = 3;
  running.target = "198.18.0.2:8080";
  // A copy that differs only in the finished flag, so in its row, with the next number and the
  // same target, the flag alone must decide.
  Figures summarised = running;
  summarised.finished = true;
  const Figures none;
  // Only number 1 counts as a restart; 2 after three probes is merely out of order. The first
  // probe of all begins no new run because there is none before it to end.
  const struct {
    const char* why;
    const Figures& current;
    std::int64_t number;
    const char* target;
    bool want;
  } cases[] = {
      {"the next probe", running, 4, "198.18.0.2:8080", false},
      {"numbers start again", running, 1, "198.18.0.2:8080", true},
      {"a number out of order", running, 2, "198.18.0.2:8080", false},
      {"another port", running, 4, "198.18.0.2:8081", true},
      {"after ferrow's summary", summarised, 4, "198.18.0.2:8080", true},
      {"the first probe of all", none, 1, "198.18.0.2:8080", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Line probe;
    probe.kind = LineKind::kReply;
    probe.number = c.number;
    probe.target = c.target;
    EXPECT_EQ(BeginsRun(c.current, probe), c.want);
  }
}

TEST(RunsTest, SplitsTheInput) {
  // The last field is the position within the run of the first probe in its longest row of
  // failures, counted from 1, or 0 if nothing failed. It is not the printed number: a run that
  // consists only of "[2] Connection … failed" expects 1.
  struct Want {
    std::string target;
    std::int64_t probes, replies, foreign;
    Ending ending;
    std::int64_t longest_first;
  };
  // Failures do not join across a boundary: where number 2 fails and then number 1 fails, each run
  // has its own row of one, at position 2 in the first run and 1 in the second.
  const struct {
    const char* why;
    std::string input;
    bool stopped;
    std::vector<Want> runs;
  } cases[] = {
      {"one run",
       Reply(1, 8080) + Reply(2, 8080) + kDone,
       false,
       {{"198.18.0.2:8080", 2, 2, 0, Ending::kDone, 0}}},
      {"three ports laid end to end",
       Reply(1, 8080) + kDone + Reply(1, 8081) + Failure(2, 8081) + kDone +
           Reply(1, 8082) + kDone,
       false,
       {{"198.18.0.2:8080", 1, 1, 0, Ending::kDone, 0},
        {"198.18.0.2:8081", 2, 1, 0, Ending::kDone, 2},
        {"198.18.0.2:8082", 1, 1, 0, Ending::kDone, 0}}},
      {"numbers start again, no summary between",
       Reply(1, 8080) + Failure(2, 8080) + Failure(1, 8080) + Reply(2, 8080),
       false,
       {{"198.18.0.2:8080", 2, 1, 0, Ending::kIncomplete, 2},
        {"198.18.0.2:8080", 2, 1, 0, Ending::kIncomplete, 1}}},
      {"the target changes in mid-count",
       Reply(1, 8080) + Reply(2, 8080) + Reply(3, 8081),
       false,
       {{"198.18.0.2:8080", 2, 2, 0, Ending::kIncomplete, 0},
        {"198.18.0.2:8081", 1, 1, 0, Ending::kIncomplete, 0}}},
      // ferrow's late line after its summary starts a run of its own; the
      // lines after a summary belong to the next run.
      {"a probe after the summary",
       Reply(1, 8080) + "noise\n" + kDone + "noise\n" + Failure(2, 8080),
       false,
       {{"198.18.0.2:8080", 1, 1, 1, Ending::kDone, 0},
        {"198.18.0.2:8080", 1, 0, 1, Ending::kIncomplete, 1}}},
      {"an interruption before the next run's probes",
       Reply(1, 8080) + kDone + "Test interrupted by user\n" + Reply(1, 8081),
       false,
       {{"198.18.0.2:8080", 1, 1, 0, Ending::kDone, 0},
        {"198.18.0.2:8081", 1, 1, 0, Ending::kInterrupted, 0}}},
      // With no next run, what follows the summary stays with the last.
      {"lines after the last summary",
       Reply(1, 8080) + kDone + Reply(1, 8081) + kDone + "noise\nnoise\n",
       false,
       {{"198.18.0.2:8080", 1, 1, 0, Ending::kDone, 0},
        {"198.18.0.2:8081", 1, 1, 2, Ending::kDone, 0}}},
      {"a stop ends the last run only",
       Reply(1, 8080) + kDone + Reply(1, 8081),
       true,
       {{"198.18.0.2:8080", 1, 1, 0, Ending::kDone, 0},
        {"198.18.0.2:8081", 1, 1, 0, Ending::kInterrupted, 0}}},
      {"a summary before any probe ends nothing",
       std::string(kDone) + "noise\n" + Reply(1, 8080) + Reply(2, 8080),
       false,
       {{"198.18.0.2:8080", 2, 2, 1, Ending::kIncomplete, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Tally t = Read(c.input, c.stopped);
    const std::vector<Summary> runs = RunSummaries(t);
    EXPECT_EQ(RunCount(t), static_cast<std::int64_t>(c.runs.size()));
    // Fatal, because the loop indexes both vectors by the size of the first.
    ASSERT_EQ(runs.size(), c.runs.size());
    std::int64_t probes = 0, foreign = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(runs[i].target, c.runs[i].target);
      EXPECT_EQ(runs[i].probes, c.runs[i].probes);
      EXPECT_EQ(runs[i].replies, c.runs[i].replies);
      EXPECT_EQ(runs[i].foreign, c.runs[i].foreign);
      EXPECT_EQ(runs[i].ending, c.runs[i].ending);
      EXPECT_EQ(runs[i].longest_failures_first, c.runs[i].longest_first);
      probes += runs[i].probes;
      foreign += runs[i].foreign;
    }
    // The runs add up to the whole input.
    const Summary whole = WholeSummary(t);
    EXPECT_EQ(whole.probes, probes);
    EXPECT_EQ(whole.foreign, foreign);
  }
}

TEST(RunsTest, EachRunHasItsOwnFiguresAndTheWholeInputAllOfThem) {
  const Tally t = Read(Reply(1, 8080, "1.000") + Reply(2, 8080, "3.000") +
                       kDone + Reply(1, 8081, "10.000") + Failure(2, 8081) +
                       Reply(3, 8081, "20.000") + kDone);
  const std::vector<Summary> runs = RunSummaries(t);
  ASSERT_EQ(runs.size(), 2u);
  // Minimum and percentiles are whole microseconds, while mean and jitter are floating-point
  // milliseconds: replies of 1 and 3 ms give a p99 of 3000 and a mean of 2.
  EXPECT_EQ(runs[0].p99, 3000);
  EXPECT_DOUBLE_EQ(runs[0].mean, 2);
  EXPECT_DOUBLE_EQ(runs[0].jitter, 2);
  EXPECT_EQ(runs[1].min, 10000);
  EXPECT_DOUBLE_EQ(runs[1].jitter, 10);
  const Summary whole = WholeSummary(t);
  EXPECT_EQ(whole.probes, 5);
  EXPECT_EQ(whole.target, "");  // two targets
  EXPECT_EQ(
      whole.histogram,
      (metrics::ValueCounts{{1000, 1}, {3000, 1}, {10000, 1}, {20000, 1}}));
  // Across the boundary as one list: |3-1| + |10-3| + |20-10| over 3.
  EXPECT_NEAR(whole.jitter, 19.0 / 3, 1e-12);
  // The failure is the second probe of run 2, after two probes in run 1, so in the whole input it
  // is the fourth.
  EXPECT_EQ(whole.longest_failures_first, 4);
}

TEST(RunsTest, RunStartsAreMarkedInTheSeries) {
  const Tally t = Read(Reply(1, 8080) + Reply(2, 8080) + Reply(1, 8080) +
                       Reply(1, 8081) + Reply(2, 8081));
  // A hundred columns are more than the five probes need, so each probe gets a column of its own
  // and its mark can be checked singly.
  const std::vector<Series::Column> columns = t.series.Columns(100);
  ASSERT_EQ(columns.size(), 5u);
  // The first probe is not marked, in line with BeginsRun. The third restarts at number 1 and the
  // fourth changes port.
  const bool want[] = {false, false, true, true, false};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].run_start, want[i]) << i;
  }
}

// `yes '[1] Reply from …'`: every line a run of its own.
TEST(RunsTest, KeepsTheLastRunsOfAnEndlessStream) {
  Tally t;
  Reader s(t, false);
  std::string block;
  for (int i = 0; i < 500; ++i) block += Reply(1, 8080);
  for (int i = 0; i < 10; ++i) s.Feed(block, 1);
  EXPECT_EQ(RunCount(t), 5000);
  // Of 5000 runs one is still open and 4999 have ended; 4000 dropped leaves 999 kept. With the
  // open run that makes the 1000 summaries expected below.
  EXPECT_EQ(t.ended.dropped, 4000);
  EXPECT_EQ(t.ended.kept.size(), EndedRuns::kMostKept);
  EXPECT_EQ(RunSummaries(t).size(), 1000u);
  // Dropping a run loses only its own summary; its probes and times remain in the total.
  EXPECT_EQ(WholeSummary(t).probes, 5000);
  EXPECT_EQ(WholeSummary(t).histogram, (metrics::ValueCounts{{1000, 5000}}));
}

TEST(RunsTest, LongTargetsAreBoundedToo) {
  Tally t;
  Reader s(t, false);
  // With targets this long it is the limit on bytes that matters: 99 ended runs are far fewer than
  // the 999 that may be kept by count.
  const std::string address(60000, 'a');
  for (int i = 0; i < 100; ++i) {
    s.Feed(strings::Sprintf("[1] Reply from %s%d: time=1.000ms\n",
                            address.c_str(), i),
           1);
  }
  EXPECT_EQ(RunCount(t), 100);
  EXPECT_LE(t.ended.target_bytes, EndedRuns::kMostTargetBytes);
  // The hundredth run is still open, so dropped and kept runs add up to 99.
  EXPECT_EQ(t.ended.dropped + static_cast<std::int64_t>(t.ended.kept.size()),
            99);
  // A lower bound, so that a limit which throws away nearly everything would fail too.
  EXPECT_GT(t.ended.kept.size(), 10u);
}

}  // namespace
}  // namespace ferrow_stats
