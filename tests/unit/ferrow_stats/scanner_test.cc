#include "ferrow_stats/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrow_stats {
namespace {

constexpr char kReply[] = "[1] Reply from 1.2.3.4:80: time=1.000ms\n";

TEST(ScannerTest, EchoesWholeLinesOnly) {
  Tally t;
  Reader s(t, false);
  EXPECT_EQ(s.Feed("[1] Reply from 1.2", 1), "");
  EXPECT_EQ(s.Feed(".3.4:80: time=1.000ms\n[2] Conn", 2),
            "[1] Reply from 1.2.3.4:80: time=1.000ms\n");
  EXPECT_EQ(s.Feed("ection to 1.2.3.4:80 failed: timeout\r\nnoise\n", 3),
            "[2] Connection to 1.2.3.4:80 failed: timeout\r\nnoise\n");
  EXPECT_EQ(s.Finish(4), "");
  const Summary whole = WholeSummary(t);
  EXPECT_EQ(whole.probes, 2);
  EXPECT_EQ(whole.replies, 1);
  EXPECT_EQ(whole.foreign, 1);
  EXPECT_EQ(t.lines, 3);
  // A line arrives when the bytes that complete it do.
  EXPECT_EQ(whole.first_arrival_ms, 2);
  EXPECT_EQ(whole.last_arrival_ms, 3);
  EXPECT_EQ(whole.target, "1.2.3.4:80");
}

TEST(ScannerTest, LastLineWithoutLineFeed) {
  Tally t;
  Reader s(t, false);
  EXPECT_EQ(s.Feed(kReply, 1), kReply);
  EXPECT_EQ(s.Feed("Test finished, success 1/1 (100.00%)", 1), "");
  EXPECT_EQ(s.Finish(2), "Test finished, success 1/1 (100.00%)\n");
  EXPECT_EQ(WholeSummary(t).ending, Ending::kDone);
  EXPECT_EQ(t.lines, 2);
}

TEST(ScannerTest, OverlongLineIsForeignAndPassedOn) {
  Tally t;
  Reader s(t, false);
  const std::string big(Scanner::kLongest + 1, 'x');
  std::string echoed(s.Feed(big, 1));
  echoed += s.Feed(big, 1);
  echoed += s.Feed(std::string("tail\n") + kReply, 1);
  EXPECT_EQ(echoed, big + big + "tail\n" + kReply);
  EXPECT_EQ(t.lines, 2);
  EXPECT_EQ(WholeSummary(t).foreign, 1);
  EXPECT_EQ(WholeSummary(t).probes, 1);
}

// A probe line of exactly kLongest bytes before its line feed is still
// ferrow's; one byte more is not. The same however the bytes arrive.
TEST(ScannerTest, LongestLineIsStillAProbe) {
  const std::string head = "[1] Reply from ";
  const std::string tail = ": time=1.000ms";
  for (const std::size_t length : {Scanner::kLongest, Scanner::kLongest + 1}) {
    const std::string line =
        head + std::string(length - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(line.size(), length);
    const struct {
      const char* how;
      std::vector<std::string> feeds;
    } ways[] = {
        {"whole", {line + "\n"}},
        {"line, then its line feed", {line, "\n"}},
        {"in two halves",
         {line.substr(0, length / 2), line.substr(length / 2) + "\n"}},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(testing::Message() << length << " bytes, " << way.how);
      Tally t;
      Reader s(t, false);
      std::string echoed;
      for (const std::string& f : way.feeds) echoed += s.Feed(f, 1);
      echoed += s.Finish(1);
      EXPECT_EQ(echoed, line + "\n");
      const bool probe = length <= Scanner::kLongest;
      EXPECT_EQ(WholeSummary(t).probes, probe ? 1 : 0);
      EXPECT_EQ(WholeSummary(t).foreign, probe ? 0 : 1);
      EXPECT_EQ(t.lines, 1);
    }
  }
}

TEST(ScannerTest, TimeStampsEachLineAsItCompletes) {
  // 2026-12-31T13:05:01.123Z and one second and 877 ms later.
  constexpr std::int64_t kAt = 1'798'722'301'123;
  Tally t;
  Reader s(t, true);
  EXPECT_EQ(s.Feed("[1] Reply from 1.2.3.4:80: time=1.000ms\nnoi", kAt),
            "2026-12-31T13:05:01.123Z [1] Reply from 1.2.3.4:80: "
            "time=1.000ms\n");
  EXPECT_EQ(s.Feed("se\n\n", kAt + 1877),
            "2026-12-31T13:05:03.000Z noise\n"
            "2026-12-31T13:05:03.000Z \n");
  EXPECT_EQ(s.Feed("end", kAt + 2000), "");
  EXPECT_EQ(s.Finish(kAt + 3000), "2026-12-31T13:05:04.123Z end\n");

  // An overlong line gets its stamp once, before its first piece.
  Tally t2;
  Reader s2(t2, true);
  const std::string big(Scanner::kLongest + 1, 'x');
  std::string echoed(s2.Feed(big, kAt));
  echoed += s2.Feed(big + "\n", kAt + 1);
  EXPECT_EQ(echoed, "2026-12-31T13:05:01.123Z " + big + big + "\n");
}

// When the metrics were told that the last probe line came.
std::int64_t LastProbeMs(const metrics::SharedMetrics& m) {
  const auto targets = m.Snapshot().targets;
  return targets.empty() ? -1 : targets.back().second.last_probe_unix_ms;
}

// What --timestamps wrote reads back as it was: the same lines, the same
// figures, and the stamps as the arrival times, wherever it is read from.
TEST(ScannerTest, StampedLinesReadBackAtTheirStamps) {
  constexpr std::int64_t kAt = 1'798'722'301'123;  // 2026-12-31T13:05:01.123Z
  Tally first;
  Reader writer(first, true);
  std::string log(writer.Feed(
      "Using h A record: 1.2.3.4\n[1] Reply from 1.2.3.4:80: time=1.500ms\n",
      kAt));
  log += writer.Feed("[2] Connection to 1.2.3.4:80 failed: timeout\nnoise\n",
                     kAt + 1000);
  log += writer.Feed("[3] Reply from 1.2.3.4:80: time=2.000ms\n\n", kAt + 2500);
  log += writer.Feed("Test finished, success 2/3 (66.67%)\n", kAt + 2500);
  const Summary want = WholeSummary(first);

  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved file" : "pipe");
    ScanOptions options;
    options.timestamps = true;
    options.clock_is_arrival = !saved;
    Tally again;
    metrics::SharedMetrics told{metrics::Metrics()};
    Reader reader(again, options, &told);
    // Stamped already: passed on as they are, not stamped twice; in two
    // pieces that cut a stamp.
    std::string echoed(reader.Feed(log.substr(0, 10), kAt + 9999));
    echoed += reader.Feed(log.substr(10), kAt + 9999);
    echoed += reader.Finish(kAt + 9999);
    EXPECT_EQ(echoed, log);
    const Summary got = WholeSummary(again);
    EXPECT_EQ(got.probes, 3);
    EXPECT_EQ(got.replies, want.replies);
    EXPECT_EQ(got.p50, want.p50);
    EXPECT_EQ(got.foreign, 1);
    EXPECT_EQ(got.ending, Ending::kDone);
    EXPECT_EQ(got.first_arrival_ms, kAt);
    EXPECT_EQ(got.last_arrival_ms, kAt + 2500);
    EXPECT_EQ(LastProbeMs(told), kAt + 2500);
  }
}

// A saved file without stamps tells nothing of when its lines came: no
// arrival times, and no stamps made up for them; the metrics still say
// when the lines were read. A pipe's lines came when they were read.
TEST(ScannerTest, UnstampedSavedLinesHaveNoArrival) {
  constexpr std::int64_t kRead = 1'798'722'301'123;
  const std::string lines =
      "[1] Reply from 1.2.3.4:80: time=1.500ms\n"
      // Not quite a stamp: the line as it stands.
      "2026-12-31T13:05:01.123Z[2] Reply from 1.2.3.4:80: time=1.500ms\n";
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved file" : "pipe");
    ScanOptions options;
    options.timestamps = true;
    options.clock_is_arrival = !saved;
    Tally t;
    metrics::SharedMetrics told{metrics::Metrics()};
    Reader s(t, options, &told);
    const std::string stamp = saved ? "" : "2026-12-31T13:05:01.123Z ";
    EXPECT_EQ(s.Feed(lines, kRead),
              stamp + "[1] Reply from 1.2.3.4:80: time=1.500ms\n" + stamp +
                  "2026-12-31T13:05:01.123Z[2] Reply from 1.2.3.4:80: "
                  "time=1.500ms\n");
    const Summary got = WholeSummary(t);
    EXPECT_EQ(got.probes, 1);
    EXPECT_EQ(got.foreign, 1);
    EXPECT_EQ(got.first_arrival_ms, saved ? -1 : kRead);
    EXPECT_EQ(got.last_arrival_ms, saved ? -1 : kRead);
    EXPECT_EQ(LastProbeMs(told), kRead);
  }
}

// ferrow's own errors and usage text are kept, whole and as they came,
// for a copy on standard error; its other lines and foreign ones are not.
TEST(ScannerTest, KeepsFerrowsErrorLinesWhenAsked) {
  ScanOptions copy;
  copy.copy_errors = true;
  Tally t;
  Reader s(t, copy);
  s.Feed("unknown shorthand flag: 'x' in -x\nUsage of fer", 1);
  EXPECT_EQ(s.Errors(), "unknown shorthand flag: 'x' in -x\n");
  s.Feed("row:\n  -c, --count int  Number of probes\nnoise\n\nferrow v1\n", 2);
  EXPECT_EQ(s.Errors(),
            "Usage of ferrow:\n  -c, --count int  Number of probes\n");
  s.Feed("Using h A record: 1.2.3.4\n", 3);
  EXPECT_EQ(s.Errors(), "");
  s.Feed("2026-12-31T13:05:01.123Z Port must be an integer\r\nFailed to", 4);
  EXPECT_EQ(s.Errors(), "2026-12-31T13:05:01.123Z Port must be an integer\r\n");
  s.Finish(5);
  EXPECT_EQ(s.Errors(), "");  // "Failed to" alone is not one of them
  EXPECT_TRUE(t.ferrow_error);
  EXPECT_EQ(WholeSummary(t).foreign, 2);

  Tally quiet;
  Reader without(quiet, false);
  without.Feed("Port must be an integer\n", 1);
  EXPECT_EQ(without.Errors(), "");
  EXPECT_TRUE(quiet.ferrow_error);

  Tally last;
  Reader unfinished(last, copy);
  unfinished.Feed("Port must be between 1 and 65535", 1);
  EXPECT_EQ(unfinished.Errors(), "");
  unfinished.Finish(2);
  EXPECT_EQ(unfinished.Errors(), "Port must be between 1 and 65535\n");
}

}  // namespace
}  // namespace ferrow_stats
