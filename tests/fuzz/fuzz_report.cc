// ferrow-stats's reading and drawing: any bytes in, cut at the points the
// first byte picks. What is echoed is exactly what came in (plus the line
// feed an unfinished last line gets), and the summary and pictures never
// fail on what the lines made of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "report/json.h"
#include "report/picture.h"
#include "report/scanner.h"
#include "report/series.h"
#include "report/summary.h"
#include "report/svg.h"
#include "report/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  report::Tally tally;
  report::Scanner scanner(tally);
  std::string echoed;
  for (std::size_t at = 0; at < input.size(); at += step) {
    echoed += scanner.Feed(std::string_view(input).substr(at, step));
  }
  echoed += scanner.Finish();
  std::string want = input;
  if (!want.empty() && want.back() != '\n') want += '\n';
  if (echoed != want) __builtin_trap();
  if (tally.series.empty()) return 0;
  const report::Summary s = report::Summarise(tally);
  if (s.replies > 0 &&
      (s.min > s.p50 || s.p50 > s.p90 || s.p90 > s.p99 || s.p99 > s.max)) {
    __builtin_trap();
  }
  report::SummaryText(s);
  report::SummaryJson(s);
  report::Series series;
  for (const std::int64_t v : tally.series) series.Add(v);
  report::Picture(s, series, 20 + data[0] % 100, (data[0] & 1) != 0);
  const std::string svg = report::Svg(s, series, "<a & \"b\">");
  if (svg.find("nan") != std::string::npos ||
      svg.find("inf") != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
