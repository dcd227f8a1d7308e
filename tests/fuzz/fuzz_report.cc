// ferrow-stats's reading and drawing: any bytes in, cut at the points the
// first byte picks. What is echoed is exactly what came in (plus the line
// feed an unfinished last line gets), and the summary and pictures never
// fail on what the lines made of it. A stamp the reader takes is one the
// writer gives back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ferrow_stats/reader.h"
#include "ferrow_stats/report.h"
#include "ferrow_stats/svg.h"
#include "ferrow_stats/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::int64_t stamp = 0;
  const std::string_view head = std::string_view(input).substr(
      0, std::min(input.size(), ferrow_stats::kRfc3339Size));
  if (ferrow_stats::ParseRfc3339(head, &stamp) &&
      ferrow_stats::Rfc3339(stamp) != head) {
    __builtin_trap();
  }
  ferrow_stats::Tally tally;
  ferrow_stats::Reader scanner(tally, (data[0] & 2) != 0);
  std::string echoed;
  for (std::size_t at = 0; at < input.size(); at += step) {
    echoed += scanner.Feed(std::string_view(input).substr(at, step),
                           static_cast<std::int64_t>(at));
  }
  echoed += scanner.Finish(static_cast<std::int64_t>(input.size()));
  // With time stamps on, each line gains a prefix of fixed length.
  if ((data[0] & 2) == 0) {
    std::string want = input;
    if (!want.empty() && want.back() != '\n') want += '\n';
    if (echoed != want) __builtin_trap();
  }
  ferrow_stats::JsonReport(tally);
  if (ferrow_stats::ProbeCount(tally) == 0) return 0;
  const ferrow_stats::Summary s = ferrow_stats::WholeSummary(tally);
  if (s.replies > 0 &&
      (s.min > s.p50 || s.p50 > s.p90 || s.p90 > s.p99 || s.p99 > s.max)) {
    __builtin_trap();
  }
  ferrow_stats::TextOptions options;
  options.width = 20 + data[0] % 100;
  options.utf8 = (data[0] & 1) != 0;
  ferrow_stats::TextReport(tally, options);
  ferrow_stats::SvgReport(tally);
  // The report's title quotes the input, which may well say "nan": the
  // drawing alone is checked for numbers that are not finite.
  const std::string svg = ferrow_stats::Svg(s, tally.series, "t");
  if (svg.find("nan") != std::string::npos ||
      svg.find("inf") != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
