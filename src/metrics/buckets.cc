#include "metrics/buckets.h"

#include <string>
#include <utility>

#include "strings/format.h"

namespace metrics {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
// Bounds up to a billion seconds: far past any time-out, and every bound
// stays well inside 64 bits in microseconds.
constexpr std::int64_t kLargestWholeSeconds = 999'999'999;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// One bound, "1", "0.25", ".5" or "2.", in microseconds.
base::Result<std::int64_t> ParseBound(std::string_view text) {
  std::int64_t whole = 0, frac = 0;
  std::size_t i = 0, whole_digits = 0, frac_digits = 0;
  for (; i < text.size() && Digit(text[i]); ++i, ++whole_digits) {
    if (whole <= kLargestWholeSeconds) whole = whole * 10 + (text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && Digit(text[i]); ++i, ++frac_digits) {
      if (frac_digits < 6) frac = frac * 10 + (text[i] - '0');
    }
  }
  const std::string quoted =
      strings::Sprintf("\"%.*s\"", static_cast<int>(text.size()), text.data());
  if (text.empty()) {
    return base::Status::Invalid("an empty bucket bound");
  }
  if (i != text.size() || whole_digits + frac_digits == 0) {
    return base::Status::Invalid("bucket bound " + quoted +
                                 " is not a number of seconds");
  }
  if (whole > kLargestWholeSeconds) {
    return base::Status::Invalid("bucket bound " + quoted + " is too large");
  }
  if (frac_digits > 6) {
    return base::Status::Invalid(
        "bucket bound " + quoted +
        " has more than six decimals (reply times are whole "
        "microseconds)");
  }
  for (std::size_t d = frac_digits; d < 6; ++d) frac *= 10;
  const std::int64_t micros = whole * kMicrosPerSecond + frac;
  if (micros == 0) {
    return base::Status::Invalid("bucket bound " + quoted +
                                 " is not above zero");
  }
  return micros;
}

}  // namespace

// 16 bounds a decade from 0.5 ms (the fastest reply ferrow keeps, so the
// first bucket with replies has a true lower edge) to 1 s, each about 15.5 %
// above the one before, rounded to three digits; then a coarse tail for
// time-outs up to 10 s: 60 bounds, the same for every target, so that
// buckets add up across targets and draw as heatmaps.
// histogram_quantile interpolates linearly inside a bucket, so its error
// follows the bucket's width. bench/buckets.py, the worst of 200 runs of
// 300 normal replies, p50/p90/p99 against the exact percentiles:
//   10.3 ms, 0.4 ms jitter:               2.9 / 5.7 / 4.3 %
//   the same, centred from 9 to 12 ms:    3.4 / 8.9 / 12.2 %
//   1 ms, 0.4 ms (the 0.5 ms floor cuts): 2.5 / 4.1 / 10.8 %
//   50 ms, 0.4 ms:                        5.0 / 10.0 / 10.7 %
//   200 ms, 0.4 ms:                       4.3 / 0.9 / 2.0 %
// A spread that narrow falls in one or two buckets; narrower buckets from
// 0.5 ms to 10 s would take more than 60 bounds.
std::vector<std::int64_t> DefaultBuckets() {
  return {500,       562,       649,       750,       866,       1'000,
          1'150,     1'330,     1'540,     1'780,     2'050,     2'370,
          2'740,     3'160,     3'650,     4'220,     4'870,     5'620,
          6'490,     7'500,     8'660,     10'000,    11'500,    13'300,
          15'400,    17'800,    20'500,    23'700,    27'400,    31'600,
          36'500,    42'200,    48'700,    56'200,    64'900,    75'000,
          86'600,    100'000,   115'000,   133'000,   154'000,   178'000,
          205'000,   237'000,   274'000,   316'000,   365'000,   422'000,
          487'000,   562'000,   649'000,   750'000,   866'000,   1'000'000,
          1'500'000, 2'000'000, 3'000'000, 5'000'000, 7'500'000, 10'000'000};
}

// Every other bound of the ladder above, 8 a decade (each about 33 %
// above the one before) from 0.1 ms to 1 s, with 50 and 75 us below for
// the fastest links and the same tail above.
std::vector<std::int64_t> FleetBuckets() {
  return {50,        75,        100,       133,       178,       237,
          316,       422,       562,       750,       1'000,     1'330,
          1'780,     2'370,     3'160,     4'220,     5'620,     7'500,
          10'000,    13'300,    17'800,    23'700,    31'600,    42'200,
          56'200,    75'000,    100'000,   133'000,   178'000,   237'000,
          316'000,   422'000,   562'000,   750'000,   1'000'000, 1'500'000,
          2'000'000, 3'000'000, 5'000'000, 7'500'000, 10'000'000};
}

base::Result<std::vector<std::int64_t>> ParseBuckets(std::string_view text) {
  std::vector<std::int64_t> bounds;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    if (bounds.size() == kMostBuckets) {
      return base::Status::Invalid("more than " + std::to_string(kMostBuckets) +
                                   " bucket bounds");
    }
    const base::Result<std::int64_t> micros = ParseBound(part);
    if (!micros.Ok()) return micros.Error();
    if (!bounds.empty() && *micros <= bounds.back()) {
      return base::Status::Invalid(strings::Sprintf(
          "bucket bound \"%.*s\" is not above the one before it",
          static_cast<int>(part.size()), part.data()));
    }
    bounds.push_back(*micros);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return bounds;
}

}  // namespace metrics
