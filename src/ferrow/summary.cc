/*
 * Turns the tally's counts and reply statistics into the closing text, with zeros standing in for
 * figures that have no data.
 */
#include "ferrow/summary.h"

#include <cinttypes>
#include <cstdint>

#include "strings/format.h"
#include "strings/probe_lines.h"

namespace ferrow {

std::string SummaryText(const Tally& tally) {
  const std::int64_t replies = tally.Replies();
  const std::int64_t probes = tally.Probes();
  double min = 0;
  double max = 0;
  double avg = 0;
  // Without a reply the average would divide by zero, so all three times stay 0.000.
  if (replies >= 1) {
    min = tally.ReplyMs().Min();
    max = tally.ReplyMs().Max();
    avg = tally.ReplyMs().Avg();
  }
  double percent = 0;
  // Three replies of four probes give 75.00%; a stop before the first probe gives 0/0 (0.00%).
  if (probes >= 1) {
    percent =
        static_cast<double>(replies) / static_cast<double>(probes) * 100.0;
  }
  return strings::Sprintf(
      "%s %" PRId64 "/%" PRId64
      " (%.2f%%)\nmin = %.3fms, max = %.3fms, avg = %.3fms\n",
      strings::probe_lines::kFinished, replies, probes, percent, min, max, avg);
}

}  // namespace ferrow
