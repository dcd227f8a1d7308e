/*
 * Feeds a Scanner pieces of run output, each with its arrival time, and checks both the text it
 * returns and the Tally it fills. Feed gives back ordinary lines once they are complete and Finish
 * gives back what is still pending, so Finish has to come last. Pieces need not match lines, and
 * several tests cut them mid-line on purpose. WholeSummary turns the Tally into the counts
 * compared here.
 */
#include "report/scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace report {
namespace {

constexpr char kReply[] = "[1] Reply from 1.2.3.4:80: time=1.000ms\n";

TEST(ScannerTest, EchoesWholeLinesOnly) {
  Tally t;
  Scanner s(t, false);
  EXPECT_EQ(s.Feed("[1] Reply from 1.2", 1), "");
  EXPECT_EQ(s.Feed(".3.4:80: time=1.000ms\n[2] Conn", 2),
            "[1] Reply from 1.2.3.4:80: time=1.000ms\n");
  // The carriage return stays in the echo and does not stop the line from counting as a failed
  // probe.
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
  Scanner s(t, false);
  EXPECT_EQ(s.Feed(kReply, 1), kReply);
  EXPECT_EQ(s.Feed("Test finished, success 1/1 (100.00%)", 1), "");
  // Finish adds the missing line feed and the line still counts: it is the second in t.lines, and
  // its text makes the ending kDone.
  EXPECT_EQ(s.Finish(2), "Test finished, success 1/1 (100.00%)\n");
  EXPECT_EQ(WholeSummary(t).ending, Ending::kDone);
  EXPECT_EQ(t.lines, 2);
}

TEST(ScannerTest, OverlongLineIsForeignAndPassedOn) {
  Tally t;
  Scanner s(t, false);
  const std::string big(Scanner::kLongest + 1, 'x');
  std::string echoed(s.Feed(big, 1));
  // No line feed has come yet, so this is more of the same line: both pieces and the tail make one
  // foreign line, and the reply after them is the one probe.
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
  // Head and tail take 15 and 14 bytes, so length - 29 letters between them bring the line to the
  // wanted length.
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
      Scanner s(t, false);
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
  Scanner s(t, true);
  EXPECT_EQ(s.Feed("[1] Reply from 1.2.3.4:80: time=1.000ms\nnoi", kAt),
            "2026-12-31T13:05:01.123Z [1] Reply from 1.2.3.4:80: "
            "time=1.000ms\n");
  // The first line began at kAt but is stamped when it completes: 01.123 s plus 1.877 s gives
  // 03.000. An empty line gets a stamp too.
  EXPECT_EQ(s.Feed("se\n\n", kAt + 1877),
            "2026-12-31T13:05:03.000Z noise\n"
            "2026-12-31T13:05:03.000Z \n");
  EXPECT_EQ(s.Feed("end", kAt + 2000), "");
  EXPECT_EQ(s.Finish(kAt + 3000), "2026-12-31T13:05:04.123Z end\n");

  // An overlong line gets its stamp once, before its first piece.
  Tally t2;
  Scanner s2(t2, true);
  const std::string big(Scanner::kLongest + 1, 'x');
  std::string echoed(s2.Feed(big, kAt));
  // Here the stamp is the time of the first piece, kAt, although the line ends a millisecond
  // later.
  echoed += s2.Feed(big + "\n", kAt + 1);
  EXPECT_EQ(echoed, "2026-12-31T13:05:01.123Z " + big + big + "\n");
}

}  // namespace
}  // namespace report
