#include "report/scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace report {
namespace {

constexpr char kReply[] = "[1] Reply from 1.2.3.4:80: time=1.000ms\n";

TEST(ScannerTest, EchoesWholeLinesOnly) {
  Tally t;
  Scanner s(t);
  EXPECT_EQ(s.Feed("[1] Reply from 1.2"), "");
  EXPECT_EQ(s.Feed(".3.4:80: time=1.000ms\n[2] Conn"),
            "[1] Reply from 1.2.3.4:80: time=1.000ms\n");
  EXPECT_EQ(s.Feed("ection to 1.2.3.4:80 failed: timeout\r\nnoise\n"),
            "[2] Connection to 1.2.3.4:80 failed: timeout\r\nnoise\n");
  EXPECT_EQ(s.Finish(), "");
  EXPECT_EQ(t.series, (std::vector<std::int64_t>{1000, kFailed}));
  EXPECT_EQ(t.lines, 3);
  EXPECT_EQ(t.foreign, 1);
}

TEST(ScannerTest, LastLineWithoutLineFeed) {
  Tally t;
  Scanner s(t);
  EXPECT_EQ(s.Feed("Test finished, success 1/1 (100.00%)"), "");
  EXPECT_EQ(s.Finish(), "Test finished, success 1/1 (100.00%)\n");
  EXPECT_TRUE(t.finished);
  EXPECT_EQ(t.lines, 1);
}

TEST(ScannerTest, OverlongLineIsForeignAndPassedOn) {
  Tally t;
  Scanner s(t);
  const std::string big(Scanner::kLongest + 1, 'x');
  std::string echoed(s.Feed(big));
  echoed += s.Feed(big);
  echoed += s.Feed(std::string("tail\n") + kReply);
  EXPECT_EQ(echoed, big + big + "tail\n" + kReply);
  EXPECT_EQ(t.lines, 2);
  EXPECT_EQ(t.foreign, 1);
  EXPECT_EQ(t.replies, 1);
}

}  // namespace
}  // namespace report
