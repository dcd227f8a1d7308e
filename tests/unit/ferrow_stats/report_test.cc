/*
 * Builds probe output as text, reads it into a Tally and checks what the text, JSON and SVG
 * reports and the threshold check make of it. Each test goes the same way: Probe and kDone compose
 * the input, Read runs it through a Reader including Finish, and the finished tally goes to the
 * function under test. Most expectations are exact strings, so a change to wording, rounding or
 * field order in a report has to be made here too. The address and the default clock are fixed,
 * which keeps the output the same on each run.
 */
#include "ferrow_stats/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrow_stats/json.h"
#include "ferrow_stats/reader.h"
#include "ferrow_stats/text.h"
#include "strings/format.h"

namespace ferrow_stats {
namespace {

// All lines get the same arrival time, so first and last arrival are equal in the reports. The
// default is 2026-12-31T13:05:01.123Z; passing -1 gives a tally without arrival times.
Tally Read(const std::string& text, std::int64_t now_ms = 1'798'722'301'123) {
  Tally t;
  Reader s(t, false);
  s.Feed(text, now_ms);
  s.Finish(now_ms);
  return t;
}

// A null time makes a failed probe. The time is passed as text, so the parser sees exactly the
// digits the test wrote.
std::string Probe(int n, int port, const char* time) {
  if (time == nullptr) {
    return strings::Sprintf(
        "[%d] Connection to 198.18.0.2:%d failed: timeout\n", n, port);
  }
  return strings::Sprintf("[%d] Reply from 198.18.0.2:%d: time=%sms\n", n, port,
                          time);
}

// The counts in this line do not feed the reports: the first case below has four probes and still
// uses 1/1. Its leading blank line is not counted as an other line either.
constexpr char kDone[] = "\nTest finished, success 1/1 (100.00%)\n";

TextOptions NoPicture() {
  TextOptions o;
  o.picture = false;
  return o;
}

TEST(TextReportTest, OneRunAsBefore) {
  // In the first case the replies are 10.512, 9.001 and 11.250. Jitter is the mean step between
  // successive replies and passes over the failed probe: (1.511 + 2.249) / 2 = 1.880. The standard
  // deviation divides by the number of replies, 3, not by 2, which gives 0.936. With a single
  // reply there is no step, so jitter prints as a dash.
  const struct {
    std::string input;
    const char* want;
  } cases[] = {
      {Probe(1, 80, "10.512") + Probe(2, 80, nullptr) + Probe(3, 80, "9.001") +
           Probe(4, 80, "11.250") + kDone,
       "\n--- ferrow-stats: 4 probes, 3 replies, 25.00% loss, run done ---\n"
       "min 9.001 ms, p50 10.512 ms, p90 11.250 ms, p99 11.250 ms, "
       "max 11.250 ms\n"
       "mean 10.254 ms, stddev 0.936 ms, jitter 1.880 ms\n"
       "longest failure run: 1 from probe 2\n"},
      {Probe(1, 80, "0.500") + "noise\n" + kDone,
       "\n--- ferrow-stats: 1 probes, 1 replies, 0.00% loss, run done ---\n"
       "min 0.500 ms, p50 0.500 ms, p90 0.500 ms, p99 0.500 ms, "
       "max 0.500 ms\n"
       "mean 0.500 ms, stddev 0.000 ms, jitter -\n"
       "longest failure run: 0\n"
       "1 other line ignored\n"},
      {Probe(1, 80, nullptr) + Probe(2, 80, nullptr) + "a\nb\nc\n",
       "\n--- ferrow-stats: 2 probes, 0 replies, 100.00% loss, "
       "run incomplete ---\n"
       "no replies\n"
       "longest failure run: 2 from probe 1\n"
       "3 other lines ignored\n"},
  };
  for (const auto& c : cases) {
    const Tally t = Read(c.input);
    EXPECT_EQ(TextReport(t, NoPicture()), c.want);
    TextOptions quiet = NoPicture();
    quiet.leading_blank = false;
    // Without the leading blank the report must be the same text less its first line feed, which
    // is what skipping one character of the literal gives.
    EXPECT_EQ(TextReport(t, quiet), c.want + 1);
  }
}

TEST(TextReportTest, ASectionPerRunAndTheTotal) {
  // The noise follows the second summary, so it counts towards run 3. Run 3 stays interrupted
  // although a summary comes after the interruption.
  const Tally t =
      Read(Probe(1, 8080, "1.000") + kDone + Probe(1, 8081, "2.000") +
           Probe(2, 8081, nullptr) + kDone + "noise\n" +
           Probe(1, 8082, "3.000") + "Test interrupted by user\n" + kDone);
  // The total is computed over all replies, not from the three sections: jitter is (1 + 1) / 2 =
  // 1.000 across the run boundaries. Its failure position counts through the whole input, so probe
  // 2 of run 2 becomes probe 3.
  EXPECT_EQ(TextReport(t, NoPicture()),
            "\n--- ferrow-stats: run 1 of 3, 198.18.0.2:8080: 1 probes, "
            "1 replies, 0.00% loss, run done ---\n"
            "min 1.000 ms, p50 1.000 ms, p90 1.000 ms, p99 1.000 ms, "
            "max 1.000 ms\n"
            "mean 1.000 ms, stddev 0.000 ms, jitter -\n"
            "longest failure run: 0\n"
            "\n--- ferrow-stats: run 2 of 3, 198.18.0.2:8081: 2 probes, "
            "1 replies, 50.00% loss, run done ---\n"
            "min 2.000 ms, p50 2.000 ms, p90 2.000 ms, p99 2.000 ms, "
            "max 2.000 ms\n"
            "mean 2.000 ms, stddev 0.000 ms, jitter -\n"
            "longest failure run: 1 from probe 2\n"
            "\n--- ferrow-stats: run 3 of 3, 198.18.0.2:8082: 1 probes, "
            "1 replies, 0.00% loss, run interrupted ---\n"
            "min 3.000 ms, p50 3.000 ms, p90 3.000 ms, p99 3.000 ms, "
            "max 3.000 ms\n"
            "mean 3.000 ms, stddev 0.000 ms, jitter -\n"
            "longest failure run: 0\n"
            "1 other line ignored\n"
            "\n--- ferrow-stats: all 3 runs: 4 probes, 3 replies, 25.00% "
            "loss, run interrupted ---\n"
            "min 1.000 ms, p50 2.000 ms, p90 3.000 ms, p99 3.000 ms, "
            "max 3.000 ms\n"
            "mean 2.000 ms, stddev 0.816 ms, jitter 1.000 ms\n"
            "longest failure run: 1 from probe 3\n"
            "1 other line ignored\n");
}

TEST(TextReportTest, SaysWhichRunsAreOnlyInTheTotal) {
  std::string input;
  // Each line carries number 1, so each one begins a new run: 1002 runs of one probe.
  for (int i = 0; i < 1002; ++i) input += Probe(1, 8080, "1.000");
  const std::string text = TextReport(Read(input), NoPicture());
  // The two oldest runs have lost their own sections, and the remaining 1000 keep their numbers
  // from the input, so the first one shown is run 3.
  EXPECT_EQ(text.find("run 2 of 1002"), std::string::npos);
  EXPECT_NE(text.find("\n--- ferrow-stats: run 3 of 1002, 198.18.0.2:8080: "),
            std::string::npos);
  const std::string tail =
      "--- ferrow-stats: all 1002 runs: 1002 probes, 1002 replies, 0.00% "
      "loss, run incomplete ---\n"
      "min 1.000 ms, p50 1.000 ms, p90 1.000 ms, p99 1.000 ms, max 1.000 ms\n"
      "mean 1.000 ms, stddev 0.000 ms, jitter 0.000 ms\n"
      "longest failure run: 0\n"
      "runs 1 to 2 are only in this total\n";
  // Comparing the very end also shows that nothing follows the note on dropped runs. The total
  // still counts all 1002 probes, and its jitter is 0.000 rather than a dash because there are
  // steps between replies, all zero.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(JsonReportTest, Forms) {
  Tally t = Read(Probe(1, 80, "10.512") + Probe(2, 80, nullptr) +
                 Probe(3, 80, "9.001") + "Test interrupted by user\n");
  // With two replies the median is the lower one: half of 2 is rank 1, so p50 is 9.001, while p90
  // and p99 round up to rank 2. The mean of 9.7565 prints as 9.757.
  const std::string run =
      "\"target\":\"198.18.0.2:80\",\"probes\":3,\"replies\":2,"
      "\"loss_percent\":33.33,"
      "\"min_ms\":9.001,\"p50_ms\":9.001,\"p90_ms\":10.512,"
      "\"p99_ms\":10.512,\"max_ms\":10.512,\"mean_ms\":9.757,"
      "\"stddev_ms\":0.756,\"jitter_ms\":1.511,"
      "\"longest_failure_run\":1,\"longest_failure_run_first\":2,"
      "\"other_lines\":0,\"ended\":\"interrupted\","
      "\"first_arrival\":\"2026-12-31T13:05:01.123Z\","
      "\"last_arrival\":\"2026-12-31T13:05:01.123Z\"";
  // For a single run the top-level object and the only entry in the list carry identical fields,
  // so one string serves for both.
  EXPECT_EQ(JsonReport(t),
            "{" + run + ",\"runs_dropped\":0,\"runs\":[{" + run + "}]}\n");

  // Nothing failed in a row: no first probe of it.
  const std::string one = JsonReport(Read(Probe(1, 80, "7.000")));
  EXPECT_NE(one.find("\"jitter_ms\":null,\"longest_failure_run\":0,"
                     "\"longest_failure_run_first\":null,"),
            std::string::npos);

  const std::string failed = JsonReport(Read(Probe(1, 80, nullptr) + kDone));
  EXPECT_NE(failed.find("\"probes\":1,\"replies\":0,\"loss_percent\":100.00,"
                        "\"min_ms\":null,\"p50_ms\":null,\"p90_ms\":null,"
                        "\"p99_ms\":null,\"max_ms\":null,\"mean_ms\":null,"
                        "\"stddev_ms\":null,\"jitter_ms\":null,"
                        "\"longest_failure_run\":1,"
                        "\"longest_failure_run_first\":1,"),
            std::string::npos);

  // An input without probes still gets an object, and no figures in it.
  const std::string empty =
      "{\"target\":null,\"probes\":0,\"replies\":0,\"loss_percent\":null,"
      "\"min_ms\":null,\"p50_ms\":null,\"p90_ms\":null,\"p99_ms\":null,"
      "\"max_ms\":null,\"mean_ms\":null,\"stddev_ms\":null,"
      "\"jitter_ms\":null,\"longest_failure_run\":0,"
      "\"longest_failure_run_first\":null,\"other_lines\":%d,"
      "\"ended\":\"incomplete\",\"first_arrival\":null,"
      "\"last_arrival\":null,\"runs_dropped\":0,\"runs\":[]}\n";
  // The only placeholder in the template is the count of other lines. The noise line does arrive
  // at a known time, yet both arrivals stay null, because they are times of probes.
  EXPECT_EQ(JsonReport(Tally{}), strings::Sprintf(empty.c_str(), 0));
  EXPECT_EQ(JsonReport(Read("noise\n")), strings::Sprintf(empty.c_str(), 1));
}

TEST(JsonReportTest, RunsInInputOrder) {
  const Tally t =
      Read(Probe(1, 8080, "1.000") + kDone + Probe(1, 8081, "2.000") + kDone);
  const std::string json = JsonReport(t);
  // The runs have different targets, so the top level has no single one to name and says null.
  const auto top = json.find("\"target\":null,\"probes\":2,");
  const auto first = json.find("{\"target\":\"198.18.0.2:8080\",\"probes\":1,");
  const auto second =
      json.find(",{\"target\":\"198.18.0.2:8081\",\"probes\":1,");
  // Offset 1 is directly after the opening brace, so this match is the top-level object and not a
  // run.
  EXPECT_EQ(top, 1u);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(json.find("\"runs_dropped\":0,\"runs\":[{"), std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 5), "\"}]}\n");
}

TEST(JsonStringTest, AlwaysValid) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"198.18.0.2:80", "\"198.18.0.2:80\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("t\tn\n\x01\x7f", 6), "\"t\\u0009n\\u000a\\u0001\\u007f\""},
      {"caf\xc3\xa9 \xe2\x9c\x97 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x9c\x97 \xf0\x9f\x98\x80\""},
      // Not UTF-8: a lone continuation byte, a cut sequence, an overlong
      // form, a surrogate, past U+10FFFF.
      {"\x80x", "\"\\ufffdx\""},
      {"\xe2\x9c", "\"\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JsonString(c.text), c.want);
  }
}

TEST(ThresholdFailuresTest, Table) {
  // 20 probes, 1 failed (5.00 %), replies 1..19 ms: p50 10, p90 18, p99 19.
  std::string input = Probe(1, 80, nullptr);
  // Reply i takes i ms, so a value equals its rank among the 19 replies: p90 is rank 17.1 rounded
  // up, 18 ms.
  for (int i = 1; i < 20; ++i) {
    input += Probe(i + 1, 80, (std::to_string(i) + ".000").c_str());
  }
  const Tally t = Read(input);
  const Tally none = Read(Probe(1, 80, nullptr));
  // Loss limits are in percent, the others in microseconds. A limit of -1 is off, while 0 is a
  // real limit. A latency limit fails if there are probes but no replies; with no probes at all,
  // nothing fails.
  const struct {
    // The last row binds this to a temporary, which lives as long as the array only because the
    // struct is an aggregate initialised with braces. Giving the struct a constructor would leave
    // the reference dangling.
    const Tally& tally;
    Thresholds limits;
    std::vector<std::string> want;
  } cases[] = {
      {t, {}, {}},
      // Exactly at a threshold is not over it.
      {t, {5, 10000, 18000, 19000}, {}},
      {t, {4.99, -1, -1, -1}, {"loss 5.00% is over --max-loss 4.99%"}},
      {t, {0, -1, -1, -1}, {"loss 5.00% is over --max-loss 0%"}},
      {t,
       {-1, 9999, 17000, 8000},
       {"p50 10.000 ms is over --max-p50 9.999 ms",
        "p90 18.000 ms is over --max-p90 17.000 ms",
        "p99 19.000 ms is over --max-p99 8.000 ms"}},
      {none,
       {50, -1, -1, 8000},
       {"loss 100.00% is over --max-loss 50%",
        "no replies, so no p99 within --max-p99 8.000 ms"}},
      {Tally{}, {0, 0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThresholdFailures(c.tally, c.limits), c.want);
  }
  EXPECT_EQ(ProbeCount(t), 20);
  EXPECT_EQ(ProbeCount(Tally{}), 0);
}

TEST(SvgReportTest, TitleNamesTargetAndStart) {
  const std::string one = SvgReport(Read(Probe(1, 8080, "1.000")));
  EXPECT_NE(one.find("198.18.0.2:8080 from 2026-12-31T13:05:01.123Z"),
            std::string::npos);
  const std::string three =
      SvgReport(Read(Probe(1, 8080, "1.000") + Probe(1, 8081, "1.000") +
                     Probe(1, 8082, "1.000")));
  EXPECT_NE(three.find("3 runs from 2026-12-31T13:05:01.123Z"),
            std::string::npos);
  // Both probes are number 1 on the same port, which makes two runs of one target: the title keeps
  // the target and adds the count. The clock of -1 leaves no start time to print.
  const std::string again =
      SvgReport(Read(Probe(1, 8080, "1.000") + Probe(1, 8080, "1.000"), -1));
  EXPECT_NE(again.find("198.18.0.2:8080, 2 runs"), std::string::npos);
  EXPECT_EQ(again.find(" from "), std::string::npos);
  // Without times, the saved file it was read from; a time comes first.
  const Tally saved = Read(Probe(1, 8080, "1.000"), -1);
  // The angle brackets in the pattern require this to be the whole text of an element, with
  // nothing before or after it.
  EXPECT_NE(SvgReport(saved, "run.txt").find(">198.18.0.2:8080 in run.txt<"),
            std::string::npos);
  EXPECT_EQ(SvgReport(Read(Probe(1, 8080, "1.000")), "run.txt").find("run.txt"),
            std::string::npos);
}

}  // namespace
}  // namespace ferrow_stats
