/*
 * Lays out finished summaries as a plain text report. SummaryText chooses the form, a single
 * section or a numbered one per kept run with a total, and SectionText words each section. The
 * numbering needs run_count to be at least the size of runs, and runs to hold the latest ones.
 */
#include "ferrow_stats/text.h"

#include <cinttypes>

#include "strings/format.h"

namespace ferrow_stats {

std::string SectionText(const Summary& s, const std::string& label) {
  std::string out = "--- ferrow-stats: ";
  if (!label.empty()) out += label + ": ";
  out += strings::Sprintf(
      "%" PRId64 " probes, %" PRId64 " replies, %.2f%% loss, run %s ---\n",
      s.probes, s.replies, s.loss_percent, EndingWord(s.ending));
  if (s.replies > 0) {
    out += "min " + Millis(s.min) + " ms, p50 " + Millis(s.p50) + " ms, p90 " +
           Millis(s.p90) + " ms, p99 " + Millis(s.p99) + " ms, max " +
           Millis(s.max) + " ms\n";
    out += strings::Sprintf("mean %.3f ms, stddev %.3f ms, jitter ", s.mean,
                            s.stddev);
    // A single reply leaves nothing to compare it with, so jitter prints as a dash and not as a
    // number.
    out += s.replies > 1 ? strings::Sprintf("%.3f ms\n", s.jitter) : "-\n";
  } else {
    out += "no replies\n";
  }
  if (s.longest_failures > 0) {
    out += strings::Sprintf("longest failure run: %" PRId64
                            " from probe %" PRId64 "\n",
                            s.longest_failures, s.longest_failures_first);
  } else {
    out += "longest failure run: 0\n";
  }
  if (s.foreign > 0) {
    out += strings::Sprintf("%" PRId64 " other line%s ignored\n", s.foreign,
                            s.foreign == 1 ? "" : "s");
  }
  return out;
}

std::string SummaryText(const Summary& whole, const std::vector<Summary>& runs,
                        std::int64_t run_count, bool leading_blank) {
  std::string out = leading_blank ? "\n" : "";
  // A count of zero takes this path too, so an input without probes still gets its section.
  if (run_count <= 1) return out + SectionText(whole, "");
  // The number before the first kept run's. With 1,200 runs of which 1,000 are kept it starts at
  // 200, and the first label reads "run 201 of 1200".
  std::int64_t number = run_count - static_cast<std::int64_t>(runs.size());
  for (const Summary& run : runs) {
    std::string label =
        strings::Sprintf("run %" PRId64 " of %" PRId64, ++number, run_count);
    if (!run.target.empty()) label += ", " + run.target;
    // SectionText already ends its last line, so this line feed leaves a blank line between
    // sections.
    out += SectionText(run, label) + "\n";
  }
  out +=
      SectionText(whole, strings::Sprintf("all %" PRId64 " runs", run_count));
  const std::int64_t dropped =
      run_count - static_cast<std::int64_t>(runs.size());
  if (dropped == 1) {
    out += "run 1 is only in this total\n";
  } else if (dropped > 1) {
    out += strings::Sprintf("runs 1 to %" PRId64 " are only in this total\n",
                            dropped);
  }
  return out;
}

}  // namespace ferrow_stats
