/*
 * Checks a tally's figures and the summary text made from them. TallyOf builds the input for both
 * tests: one compares the text with fixed lines, the other recomputes the figures from the full
 * list of times. That second test compares bits before text, because three printed decimals would
 * hide a small rounding difference.
 */
#include "ferrow/summary.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ferrow/stats.h"
#include "strings/format.h"

namespace ferrow {
namespace {

// A tally of `failures` failed probes and a reply for each time (ns).
Tally TallyOf(const std::vector<std::int64_t>& times, std::int64_t failures) {
  // Replies go in as ordered in the list, since a sum of doubles depends on the order of its
  // additions; failures raise the probe count and bring no time.
  Tally t;
  for (std::int64_t ns : times) t.AddReply(ns);
  for (std::int64_t i = 0; i < failures; ++i) t.AddFailure();
  return t;
}

// Rounding and empty input: 2 of 3 is 66.666...% and prints 66.67, 1234567 ns is 1.234567 ms and
// prints 1.235, and 0/0 must print 0.00%, where a plain floating-point division would give NaN.
TEST(SummaryTextTest, Lines) {
  const struct {
    std::int64_t failures;
    std::vector<std::int64_t> times;
    const char* want;
  } cases[] = {
      {1,
       {10500000, 12250000, 11000000},
       "Test finished, success 3/4 (75.00%)\n"
       "min = 10.500ms, max = 12.250ms, avg = 11.250ms\n"},
      {0,
       {},
       "Test finished, success 0/0 (0.00%)\n"
       "min = 0.000ms, max = 0.000ms, avg = 0.000ms\n"},
      {5,
       {},
       "Test finished, success 0/5 (0.00%)\n"
       "min = 0.000ms, max = 0.000ms, avg = 0.000ms\n"},
      {1,
       {1000000, 2000000},
       "Test finished, success 2/3 (66.67%)\n"
       "min = 1.000ms, max = 2.000ms, avg = 1.500ms\n"},
      {2,
       {500000},
       "Test finished, success 1/3 (33.33%)\n"
       "min = 0.500ms, max = 0.500ms, avg = 0.500ms\n"},
      {0,
       {1234567},
       "Test finished, success 1/1 (100.00%)\n"
       "min = 1.235ms, max = 1.235ms, avg = 1.235ms\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(SummaryText(TallyOf(c.times, c.failures)), c.want);
  }
}

// Equal bits are stricter than ==, which takes 0.0 and -0.0 as the same; memcpy reads them without
// breaking the aliasing rules.
std::uint64_t Bits(double d) {
  std::uint64_t u = 0;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// The tally keeps no list of reply times; its summary must still be the one
// computed from the whole list of milliseconds in probe order, bit for bit.
TEST(SummaryTextTest, RunningFiguresAreTheListsBitForBit) {
  constexpr std::int64_t kMin = 500000;  // the fastest counted reply
  // The fixed seed gives the same engine output on every run, so a failing case can be repeated.
  std::mt19937_64 rng(20240518);
  const auto uniform = [&rng](std::int64_t lo, std::int64_t hi, int n) {
    std::uniform_int_distribution<std::int64_t> d(lo, hi);
    std::vector<std::int64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(d(rng));
    return v;
  };
  const auto log_uniform = [&rng](int n) {
    // Drawn evenly in the logarithm, so small magnitudes come up as often as large ones; 9e18
    // stays below INT64_MAX (about 9.22e18), which keeps the cast below in range.
    std::uniform_real_distribution<double> d(std::log(5e5), std::log(9e18));
    std::vector<std::int64_t> v;
    for (int i = 0; i < n; ++i) {
      v.push_back(static_cast<std::int64_t>(std::exp(d(rng))));
    }
    return v;
  };
  // One huge value and then many small ones: each small addition rounds
  // away most of its bits, so any other order or grouping of the additions
  // gives another sum.
  std::vector<std::int64_t> absorbed = {INT64_MAX / 2};
  // The first value is about 4.6e12 ms, where neighbouring doubles lie 2^-10 ms apart, so adding
  // 0.500006 ms adds just 0.5.
  for (int i = 0; i < 5000; ++i) absorbed.push_back(kMin + i % 7);
  std::vector<std::int64_t> cancel;  // values that are not exact in binary
  for (int i = 0; i < 3000; ++i) cancel.push_back(i % 2 ? 1000001 : 1099999);
  std::vector<std::int64_t> rising;
  for (std::int64_t i = 0; i < 2000; ++i) rising.push_back(kMin + i * i * 977);
  const struct {
    const char* name;
    std::vector<std::int64_t> times;
  } cases[] = {
      {"one reply", {1234567}},
      {"the fastest counted reply", {kMin}},
      {"the largest duration", {INT64_MAX, INT64_MAX, kMin}},
      {"many equal values", std::vector<std::int64_t>(10000, 1500001)},
      {"a huge value absorbs the small ones", absorbed},
      {"sums that round at every step", cancel},
      {"rising, then the sum dwarfs each new value", rising},
      {"random, a delayed link", uniform(2000000, 2600000, 5000)},
      {"random, the whole range", uniform(kMin, INT64_MAX, 5000)},
      {"random, spread over many magnitudes", log_uniform(5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tally t = TallyOf(c.times, 3);
    std::vector<double> ms;
    // Converted to double first, then divided: a multiplication by 1e-6 could round differently
    // and break the bit comparison.
    for (std::int64_t ns : c.times) ms.push_back(static_cast<double>(ns) / 1e6);
    EXPECT_EQ(Bits(t.ReplyMs().Min()), Bits(stats::Min(ms)));
    EXPECT_EQ(Bits(t.ReplyMs().Max()), Bits(stats::Max(ms)));
    EXPECT_EQ(Bits(t.ReplyMs().Avg()), Bits(stats::Avg(ms)));
    // The 3 is the number of failures given to TallyOf above; the two must change together.
    const std::int64_t probes = static_cast<std::int64_t>(ms.size()) + 3;
    const double percent =
        static_cast<double>(ms.size()) / static_cast<double>(probes) * 100.0;
    EXPECT_EQ(
        SummaryText(t),
        strings::Sprintf("Test finished, success %" PRId64 "/%" PRId64
                         " (%.2f%%)\nmin = %.3fms, max = %.3fms, "
                         "avg = %.3fms\n",
                         static_cast<std::int64_t>(ms.size()), probes, percent,
                         stats::Min(ms), stats::Max(ms), stats::Avg(ms)));
  }
}

}  // namespace
}  // namespace ferrow
