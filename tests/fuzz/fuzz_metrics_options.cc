// ferrow-stats' --buckets and --window values: any bytes as a value
// (whole command lines are fuzz_options'). Nothing may crash; a value that
// is taken reads back, written out again, as the same one.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ferrow_stats/options.h"
#include "flags/convert.h"
#include "metrics/buckets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  const base::Result<std::vector<std::int64_t>> parsed =
      metrics::ParseBuckets(input);
  if (parsed.Ok()) {
    const std::vector<std::int64_t>& bounds = *parsed;
    if (bounds.empty() || bounds.size() > metrics::kMostBuckets ||
        bounds[0] <= 0)
      __builtin_trap();
    std::string again;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      // A first bound above zero and a strict rise from there make every bound positive, so the
      // quotient and remainder below carry no sign.
      if (i > 0 && bounds[i] <= bounds[i - 1]) __builtin_trap();
      char text[48];
      // Bounds are whole millionths of the unit in the text, so 2500 is written 0.002500. The
      // padding to six digits matters: 1000500 has to give 1.000500, not 1.500.
      std::snprintf(text, sizeof text, "%s%" PRId64 ".%06" PRId64,
                    i > 0 ? "," : "", bounds[i] / 1'000'000,
                    bounds[i] % 1'000'000);
      again += text;
    }
    const base::Result<std::vector<std::int64_t>> reread =
        metrics::ParseBuckets(again);
    if (!reread.Ok() || *reread != bounds) __builtin_trap();
  } else if (parsed.Message().empty()) {
    __builtin_trap();
  }

  ferrow_stats::Options o;
  base::Status error;
  // The value is tried as an argument of its own and, only if that is refused, joined on with an
  // equals sign. If both fail, error holds the second refusal.
  if ((error = ferrow_stats::ParseOptions(
           {"--listen", "9469", "--window", input}, o))
          .Ok() ||
      (error = ferrow_stats::ParseOptions(
           {"--metrics", "m", "--window=" + input}, o))
          .Ok()) {
    if (o.window_ms < metrics::kShortestWindowMs ||
        o.window_ms > metrics::kLongestWindowMs) {
      __builtin_trap();
    }
    ferrow_stats::Options again;
    if (!ferrow_stats::ParseOptions(
             {"--metrics", "m", "--window",
              flags::FormatDuration(o.window_ms * 1'000'000)},
             again)
             .Ok() ||
        again.window_ms != o.window_ms) {
      __builtin_trap();
    }
  } else if (error.Message().empty()) {
    __builtin_trap();
  }
  return 0;
}
