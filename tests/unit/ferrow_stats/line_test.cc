/*
 * Checks how ParseLine sorts one line of text into a LineKind and what it pulls out of numbered
 * probe lines. One table pairs texts with a kind and a time, from well-formed replies and failures
 * through error messages to near misses in spacing, digits and range. A second table takes
 * accepted reply and failure lines only, and checks the probe number and the target. The rows
 * share no state, so they can be added or moved freely.
 */
#include "ferrow_stats/line.h"

#include <gtest/gtest.h>

namespace ferrow_stats {
namespace {

// The reply rows pin down the time format. Two or four decimals make the line kForeign, and so
// does a whole part of 13 digits, while 12 digits still give 999999999999999. A trailing carriage
// return is tolerated, but a space after "ms" is not.
TEST(ReportLineTest, Classifies) {
  const struct {
    const char* text;
    LineKind kind;
    // In microseconds, so 10.512ms is 10512; rows of a kind other than kReply expect 0.
    std::int64_t micros;
  } cases[] = {
      {"[1] Reply from 198.18.0.2:8080: time=10.512ms", LineKind::kReply,
       10512},
      {"[12] Reply from [2001:2::2]:443: time=0.500ms", LineKind::kReply, 500},
      {"[3] Reply from 127.0.0.1:80: time=1234.005ms\r", LineKind::kReply,
       1234005},
      {"[7] Connection to 198.18.0.2:8082 failed: timeout", LineKind::kFailure,
       0},
      {"[7] Connection to [::1]:1 failed: timeout\r", LineKind::kFailure, 0},
      {"Test interrupted by user", LineKind::kInterrupted, 0},
      {"Test finished, success 3/4 (75.00%)", LineKind::kFinished, 0},
      {"min = 10.500ms, max = 12.250ms, avg = 11.250ms", LineKind::kOther, 0},
      {"", LineKind::kOther, 0},
      {"\r", LineKind::kOther, 0},
      {"Using example.org A record: 198.18.0.2", LineKind::kOther, 0},
      {"ferrow v1.3.0", LineKind::kOther, 0},
      // Why no probe was made: these are copied under -q.
      {"Failed to resolve nowhere: lookup nowhere: no such host",
       LineKind::kError, 0},
      {"No AAAA record found for example.org", LineKind::kError, 0},
      {"Port must be an integer", LineKind::kError, 0},
      {"Port must be between 1 and 65535", LineKind::kError, 0},
      {"Failed to start prober: resource temporarily unavailable",
       LineKind::kError, 0},
      {"unknown shorthand flag: 'x' in -x", LineKind::kError, 0},
      {"unknown flag: --bogus", LineKind::kError, 0},
      {"bad flag syntax: --=x", LineKind::kError, 0},
      {"flag needs an argument: --count", LineKind::kError, 0},
      {"invalid argument \"abc\" for \"-c, --count\" flag: parse error",
       LineKind::kError, 0},
      {"Usage of ferrow:", LineKind::kError, 0},
      {"  -c, --count int          Number of probes (default 4)",
       LineKind::kError, 0},
      {"Port must be an integer\r", LineKind::kError, 0},
      // Near misses are not ferrow's lines.
      {"[0] Reply from 1.2.3.4:80: time=1.000ms", LineKind::kForeign, 0},
      {"[x] Reply from 1.2.3.4:80: time=1.000ms", LineKind::kForeign, 0},
      {"[1] Reply from 1.2.3.4:80: time=1.00ms", LineKind::kForeign, 0},
      {"[1] Reply from 1.2.3.4:80: time=1.0000ms", LineKind::kForeign, 0},
      {"[1] Reply from 1.2.3.4:80: time=-1.000ms", LineKind::kForeign, 0},
      {"[1] Reply from 1.2.3.4:80: time=1.000ms ", LineKind::kForeign, 0},
      {"[1] Reply from : time=1.000ms", LineKind::kForeign, 0},
      {"[1] Reply from 1.2.3.4:80: time=999999999999.999ms", LineKind::kReply,
       999999999999999},
      {"[1] Reply from 1.2.3.4:80: time=1000000000000.000ms",
       LineKind::kForeign, 0},
      {"[1] Reply from 1.2.3.4:80: time=99999999999999999999.000ms",
       LineKind::kForeign, 0},
      {"[99999999999999999999] Connection to a:1 failed: timeout",
       LineKind::kForeign, 0},
      {"[1] Connection to a:1 failed: ", LineKind::kForeign, 0},
      {"[1]Reply from 1.2.3.4:80: time=1.000ms", LineKind::kForeign, 0},
      {"64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms",
       LineKind::kForeign, 0},
      {"Test interrupted by user!", LineKind::kForeign, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Line line = ParseLine(c.text);
    EXPECT_EQ(line.kind, c.kind);
    // Checked on refused lines too: a reply turned down for its very last character, like the one
    // with a space after "ms", must not leave its 1000 behind in micros.
    EXPECT_EQ(line.micros, c.micros);
  }
}

// A reply's target runs up to the last ": time=", so the row numbered 9 keeps "a: time=1.000ms" as
// its target and takes only the 2.000ms as the time. IPv6 brackets and the port stay part of the
// target.
TEST(ReportLineTest, NumberAndTarget) {
  const struct {
    const char* text;
    std::int64_t number;
    const char* target;
  } cases[] = {
      {"[1] Reply from 198.18.0.2:8080: time=10.512ms", 1, "198.18.0.2:8080"},
      {"[42] Reply from [2001:2::2]:443: time=0.500ms\r", 42,
       "[2001:2::2]:443"},
      {"[7] Connection to 198.18.0.2:8082 failed: timeout", 7,
       "198.18.0.2:8082"},
      // The address ends at the first " failed: ", whatever the reason says.
      {"[3] Connection to [::1]:1 failed: bind failed: in use", 3, "[::1]:1"},
      {"[9] Reply from a: time=1.000ms: time=2.000ms", 9, "a: time=1.000ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Line line = ParseLine(c.text);
    EXPECT_EQ(line.number, c.number);
    EXPECT_EQ(line.target, c.target);
  }
}

}  // namespace
}  // namespace ferrow_stats
