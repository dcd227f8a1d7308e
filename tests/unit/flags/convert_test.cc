/*
 * Feeds flag texts to the integer, duration, boolean and plain decimal parsers and checks both the
 * values and the exact error messages. Durations are signed 64-bit counts of nanoseconds, and
 * FormatDuration is checked in the other direction. The tables dwell on the ends of the 64-bit
 * range, where the negative side reaches one further than the positive. The tests share nothing
 * but the error helper and the unit constants, so they can run in any order.
 */
#include "flags/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace flags {
namespace {

// Takes the text already quoted and escaped, because the message shows the escaped form: the
// single byte ff must appear as a backslash, x and ff.
std::string IntErr(const std::string& quoted, const char* reason) {
  return "integer: parsing " + quoted + ": " + reason;
}

// The prefix picks the base: 0x, 0b and 0o in either case, and a bare leading zero means octal, so
// 010 is 8. An underscore may stand between digits or right after the prefix: 0x_ff is 15 * 16 +
// 15 = 255. The minus applies to the whole magnitude, which is why -0x8000000000000000 fits
// although the same digits without the sign do not.
TEST(ParseIntTest, AcceptedForms) {
  const struct {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+5", 5},
      {"-2", -2},
      {"010", 8},
      {"0x10", 16},
      {"0X1f", 31},
      {"0b11", 3},
      {"0B11", 3},
      {"0o17", 15},
      {"0O17", 15},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0_7", 7},
      {"0b_1_0", 2},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"-0x8000000000000000", INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<std::int64_t> got = ParseInt(c.text);
    // Stops the test here, since the next line dereferences the result and a failed one has no
    // value to read.
    ASSERT_TRUE(got.Ok()) << got.Message();
    EXPECT_EQ(*got, c.want);
  }
}

// Syntax is judged before range. 08 fails because 8 is no octal digit, and 0b2 because 2 is no
// binary one. An underscore at either end, doubled, or straight after a sign is malformed.
// 9223372036854775808 is well formed but one past INT64_MAX, so it gets the other reason.
TEST(ParseIntTest, RejectedForms) {
  const struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"", IntErr("\"\"", "invalid syntax")},
      {"-", IntErr("\"-\"", "invalid syntax")},
      {"+-1", IntErr("\"+-1\"", "invalid syntax")},
      {"08", IntErr("\"08\"", "invalid syntax")},
      {"0291", IntErr("\"0291\"", "invalid syntax")},
      {"1.5", IntErr("\"1.5\"", "invalid syntax")},
      {"1e3", IntErr("\"1e3\"", "invalid syntax")},
      {"5x", IntErr("\"5x\"", "invalid syntax")},
      {" 5", IntErr("\" 5\"", "invalid syntax")},
      {"5 ", IntErr("\"5 \"", "invalid syntax")},
      {"0x", IntErr("\"0x\"", "invalid syntax")},
      {"0b", IntErr("\"0b\"", "invalid syntax")},
      {"0x_", IntErr("\"0x_\"", "invalid syntax")},
      {"0b2", IntErr("\"0b2\"", "invalid syntax")},
      {"0xg", IntErr("\"0xg\"", "invalid syntax")},
      {"_1", IntErr("\"_1\"", "invalid syntax")},
      {"1_", IntErr("\"1_\"", "invalid syntax")},
      {"1__0", IntErr("\"1__0\"", "invalid syntax")},
      {"-_1", IntErr("\"-_1\"", "invalid syntax")},
      {"-t", IntErr("\"-t\"", "invalid syntax")},
      {"--fast", IntErr("\"--fast\"", "invalid syntax")},
      {"9223372036854775808",
       IntErr("\"9223372036854775808\"", "value out of range")},
      {"-9223372036854775809",
       IntErr("\"-9223372036854775809\"", "value out of range")},
      {"0x8000000000000000",
       IntErr("\"0x8000000000000000\"", "value out of range")},
      {"99999999999999999999",
       IntErr("\"99999999999999999999\"", "value out of range")},
      // Malformed wins over out of range.
      {"99999999999999999999x",
       IntErr("\"99999999999999999999x\"", "invalid syntax")},
      {"99999999999999999999_",
       IntErr("\"99999999999999999999_\"", "invalid syntax")},
      {"\xff", IntErr("\"\\xff\"", "invalid syntax")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<std::int64_t> got = ParseInt(c.text);
    EXPECT_FALSE(got.Ok());
    EXPECT_EQ(got.Message(), c.want);
  }
}

// Nanoseconds per unit, so that expected values can be written as sums: 2.75h is 2 * kHour + 45 *
// kMin.
constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSec = 1000000000;
constexpr std::int64_t kMin = 60 * kSec;
constexpr std::int64_t kHour = 60 * kMin;

// A duration is an optional sign and then number and unit pairs that are added up; a bare zero
// needs no unit. In 1h.5m the half minute adds 30 s to the hour. The fraction is cut off below a
// nanosecond: 0.0000000019s is 1.9 ns and gives 1. The longest value, 2562047h47m16.854775807s, is
// exactly INT64_MAX nanoseconds.
TEST(ParseDurationTest, AcceptedForms) {
  const struct {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"2s", 2 * kSec},
      {"1.5s", 1500 * kMs},
      {"5.s", 5 * kSec},
      {".5s", 500 * kMs},
      {"2.75h", 2 * kHour + 45 * kMin},
      {"1h30m", 90 * kMin},
      {"1h.5m", kHour + 30 * kSec},  // a unit ends where a number starts
      {"90m", 90 * kMin},
      {"1m0.5s", kMin + 500 * kMs},
      {"-1.5s", -1500 * kMs},
      {"+3ms", 3 * kMs},
      {"2ns", 2},
      {"2us", 2000},
      {"2\xc2\xb5s", 2000},  // micro sign
      {"2\xce\xbcs", 2000},  // Greek mu
      {"1h1m1s1ms1us1ns", kHour + kMin + kSec + kMs + 1000 + 1},
      {"0.000000001s", 1},
      {"0.0000000019s", 1},                       // truncated, not rounded
      {"1.0000000000000000000000000001s", kSec},  // extra digits ignored
      // Digits past the kept precision change neither value nor scale.
      {"0.12345678901234567890s", 123456789},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-2562047h47m16.854775808s", INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<std::int64_t> got = ParseDuration(c.text);
    ASSERT_TRUE(got.Ok()) << got.Message();
    EXPECT_EQ(*got, c.want);
  }
}

// The order of the arithmetic matters: the unit is divided by the fraction's scale first and then
// multiplied by its digits, and the expected value repeats that order. Changing it could move a
// result by a nanosecond through rounding.
TEST(ParseDurationTest, FractionShareIsComputedInDouble) {
  // 0.3 of an hour is 3 * (3.6e12 / 10), exactly 1.08e12 in double.
  base::Result<std::int64_t> got = ParseDuration("0.3h");
  ASSERT_TRUE(got.Ok());
  EXPECT_EQ(*got, static_cast<std::int64_t>(3.0 * (3600e9 / 10.0)));
  // 1.1ns: the share 1 * (1 / 10) truncates to nothing.
  got = ParseDuration("1.1ns");
  ASSERT_TRUE(got.Ok());
  // The whole part gives 1 and the fraction 0.1 adds 0.
  EXPECT_EQ(*got, 1);
}

// A unit runs up to the next digit or dot, so in 1h-5m the sign is swallowed and the unknown unit
// is "h-"; a sign counts only at the very start. A number with nothing after it lacks a unit,
// which is why 00 fails although a single 0 passes. Overflow has no message of its own: 2562048h
// is a small number, but its nanoseconds pass INT64_MAX, and it is reported as invalid. The
// quoting differs from ParseInt's in leaving byte 7f as it is.
TEST(ParseDurationTest, RejectedForms) {
  const std::string inv = "time: invalid duration ";
  const std::string miss = "time: missing unit in duration ";
  const struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"", inv + "\"\""},
      {"-", inv + "\"-\""},
      {"+", inv + "\"+\""},
      {".s", inv + "\".s\""},
      {"1h-5m", "time: unknown unit \"h-\" in duration \"1h-5m\""},
      {"-1h+5m", "time: unknown unit \"h+\" in duration \"-1h+5m\""},
      {"--1s", inv + "\"--1s\""},
      {"s", inv + "\"s\""},
      {"x1s", inv + "\"x1s\""},
      {"5", miss + "\"5\""},
      {"00", miss + "\"00\""},
      {"1.5", miss + "\"1.5\""},
      {"1s5", miss + "\"1s5\""},
      {"2S", "time: unknown unit \"S\" in duration \"2S\""},
      {"2sec", "time: unknown unit \"sec\" in duration \"2sec\""},
      {"2 s", "time: unknown unit \" s\" in duration \"2 s\""},
      {"2\xc2\xb5",
       "time: unknown unit \"\\xc2\\xb5\" in duration "
       "\"2\\xc2\\xb5\""},
      {"1\"s", "time: unknown unit \"\\\"s\" in duration \"1\\\"s\""},
      {"1\x7fs", "time: unknown unit \"\x7fs\" in duration \"1\x7fs\""},
      {"1\ts", "time: unknown unit \"\\x09s\" in duration \"1\\x09s\""},
      {"9223372036854775808ns", inv + "\"9223372036854775808ns\""},
      {"9223372036854775809ns", inv + "\"9223372036854775809ns\""},
      {"-9223372036854775809ns", inv + "\"-9223372036854775809ns\""},
      {"2562048h", inv + "\"2562048h\""},
      {"5124095576030431h", inv + "\"5124095576030431h\""},
      {"9223372036854775807ns1ns", inv + "\"9223372036854775807ns1ns\""},
      {"-9223372036854775807ns2ns", inv + "\"-9223372036854775807ns2ns\""},
      // A sum that wraps past 2^64 back to a small value.
      {"9223372036854775807ns9223372036854775807ns2ns",
       inv + "\"9223372036854775807ns9223372036854775807ns2ns\""},
      {"99999999999999999999s", inv + "\"99999999999999999999s\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<std::int64_t> got = ParseDuration(c.text);
    EXPECT_FALSE(got.Ok());
    // Compares the whole message, so a change of wording or escaping in the parser breaks this
    // table.
    EXPECT_EQ(got.Message(), c.want);
  }
}

TEST(ParseBoolTest, TwelveWordsAndNothingElse) {
  // Fixed spellings, not a case-blind comparison: tRUE is refused below.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    SCOPED_TRACE(t);
    const base::Result<bool> got = ParseBool(t);
    ASSERT_TRUE(got.Ok());
    EXPECT_TRUE(*got);
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    SCOPED_TRACE(f);
    const base::Result<bool> got = ParseBool(f);
    ASSERT_TRUE(got.Ok());
    EXPECT_FALSE(*got);
  }
  for (const char* bad :
       {"", "yes", "tRUE", "TRue", " true", "true ", "2", "on", "y"}) {
    SCOPED_TRACE(bad);
    const base::Result<bool> got = ParseBool(bad);
    EXPECT_FALSE(got.Ok());
    // The text goes in unescaped, which works because none of these words holds a character that
    // quoting would change.
    EXPECT_EQ(got.Message(),
              "boolean: parsing \"" + std::string(bad) + "\": invalid syntax");
  }
}

// From a second up, the smaller units are kept even when zero, so 90 minutes print as 1h30m0s.
// Below a second a single unit with a fraction is used: 1500000 ns is 1.5ms. Microseconds come out
// with the micro sign, one of the spellings ParseDuration reads. INT64_MIN is the delicate case,
// as its magnitude does not fit in a signed 64-bit integer.
TEST(FormatDurationTest, ShortTextForms) {
  const struct {
    std::int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {2 * kSec, "2s"},
      {1500 * kMs, "1.5s"},
      {90 * kMin, "1h30m0s"},
      {kMin + 500 * kMs, "1m0.5s"},
      {1500 * 1000, "1.5ms"},
      {2000, "2\xc2\xb5s"},
      {7, "7ns"},
      {-2 * kSec, "-2s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.ns), c.want);
  }
}

// Unlike ParseInt, a leading zero does not change the base: 0443 is 443 here, while octal would
// make it 291. Prefixes and underscores are refused, so 0x1bb fails although it is 443 in hex. The
// one limit is the signed 64-bit range; 65536 passes, so a caller that wants a port must check its
// range itself.
TEST(ParseDecimalTest, DecimalOnlyWithinSigned64) {
  const struct {
    const char* text;
    bool ok;
    std::int64_t want;
  } cases[] = {
      {"443", true, 443},
      {"0443", true, 443},
      {"+443", true, 443},
      {"-443", true, -443},
      {"0", true, 0},
      {"65536", true, 65536},
      {"9999999999", true, 9999999999},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"99999999999999999999", false, 0},
      {"0x1bb", false, 0},
      {"443.0", false, 0},
      {" 443", false, 0},
      {"4_43", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"--1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects 80, so a call that reports success without storing a value is caught.
    std::int64_t got = 80;
    EXPECT_EQ(ParseDecimal(c.text, &got), c.ok);
    // What a failed call leaves in the output is not checked, so nothing here promises that it
    // stays unchanged.
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

}  // namespace
}  // namespace flags
