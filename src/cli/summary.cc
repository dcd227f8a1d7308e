/*
 * Formats the closing report of a run, turning nanosecond reply times into milliseconds and
 * keeping every figure at zero where there is nothing to divide or compare.
 */
#include "cli/summary.h"

#include <cinttypes>

#include "stats/stats.h"
#include "strings/format.h"

namespace cli {

std::string SummaryText(std::int64_t replies, std::int64_t probes,
                        const std::vector<std::int64_t>& reply_times) {
  std::vector<double> ms;
  ms.reserve(reply_times.size());
  // Dividing by 1e6 as a double keeps the fraction: 1500000 ns prints as 1.500ms.
  for (std::int64_t ns : reply_times)
    ms.push_back(static_cast<double>(ns) / 1e6);
  double min = 0;
  double max = 0;
  double avg = 0;
  if (replies >= 1 && !ms.empty()) {
    min = stats::Min(ms);
    max = stats::Max(ms);
    avg = stats::Avg(ms);
  }
  double percent = 0;
  if (probes >= 1) {
    percent =
        static_cast<double>(replies) / static_cast<double>(probes) * 100.0;
  }
  return strings::Sprintf(
      "Test finished, success %" PRId64 "/%" PRId64
      " (%.2f%%)\nmin = %.3fms, max = %.3fms, avg = %.3fms\n",
      replies, probes, percent, min, max, avg);
}

}  // namespace cli
