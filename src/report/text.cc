/*
 * Renders a summary as a block of text, putting a dash or a short phrase where a figure would have
 * no meaning.
 */
#include "report/text.h"

#include <cinttypes>

#include "strings/format.h"

namespace report {

std::string SummaryText(const Summary& s) {
  std::string out = strings::Sprintf(
      "\n--- ferrow-stats: %" PRId64 " probes, %" PRId64
      " replies, %.2f%% loss, run %s ---\n",
      s.probes, s.replies, s.loss_percent, EndingWord(s.ending));
  if (s.replies > 0) {
    out += "min " + Millis(s.min) + " ms, p50 " + Millis(s.p50) + " ms, p90 " +
           Millis(s.p90) + " ms, p99 " + Millis(s.p99) + " ms, max " +
           Millis(s.max) + " ms\n";
    out += strings::Sprintf("mean %.3f ms, stddev %.3f ms, jitter ", s.mean,
                            s.stddev);
    // Jitter compares neighbouring replies, so a single reply has none and prints a dash.
    out += s.replies > 1 ? strings::Sprintf("%.3f ms\n", s.jitter) : "-\n";
  } else {
    out += "no replies\n";
  }
  // The first failed probe is named only when there is a streak, as its index is 0 otherwise.
  if (s.longest_failures > 0) {
    out += strings::Sprintf("longest failure run: %" PRId64
                            " from probe %" PRId64 "\n",
                            s.longest_failures, s.longest_failures_first);
  } else {
    out += "longest failure run: 0\n";
  }
  // Left out when there are none; the ending follows the count, as in 1 line and 2 lines.
  if (s.foreign > 0) {
    out += strings::Sprintf("%" PRId64 " other line%s ignored\n", s.foreign,
                            s.foreign == 1 ? "" : "s");
  }
  return out;
}

}  // namespace report
