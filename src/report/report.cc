/*
 * Turns a Tally into the text, JSON and SVG reports and into messages for crossed limits. The
 * figures come from Summarise, run afresh in each call that needs them; nothing is kept between
 * calls, so a tally still being filled can be reported midway and again at the end.
 */
#include "report/report.h"

#include "report/json.h"
#include "report/picture.h"
#include "report/summary.h"
#include "report/svg.h"
#include "report/text.h"
#include "strings/format.h"

namespace report {
namespace {

// "p99 35.159 ms is over the limit of 8.000 ms"; a time that does not
// exist (no replies) crosses any limit.
void Time(std::vector<std::string>& out, const char* name, bool valid,
          std::int64_t us, std::int64_t limit) {
  // A negative limit means none was set; 0 is a real limit.
  if (limit < 0) return;
  if (!valid) {
    out.push_back(std::string(name) + ": no replies, limit " + Millis(limit) +
                  " ms");
  } else if (us > limit) {
    out.push_back(std::string(name) + " " + Millis(us) +
                  " ms is over the limit of " + Millis(limit) + " ms");
  }
}

}  // namespace

std::int64_t ProbeCount(const Tally& tally) {
  return static_cast<std::int64_t>(tally.series.size());
}

std::string TextReport(const Tally& tally, const TextOptions& options) {
  const Summary summary = Summarise(tally);
  std::string text = SummaryText(summary);
  // Drops one newline at most, and only at the very start.
  if (!options.leading_blank && !text.empty() && text[0] == '\n') {
    text.erase(0, 1);
  }
  if (options.picture) {
    text += Picture(summary, tally.series, options.width, options.utf8);
  }
  return text;
}

std::string JsonReport(const Tally& tally) {
  if (tally.lines == 0) return "{}\n";
  return SummaryJson(Summarise(tally));
}

std::string SvgReport(const Tally& tally) {
  return Svg(Summarise(tally), tally.series);
}

std::vector<std::string> ThresholdFailures(const Tally& tally,
                                           const Thresholds& t) {
  const Summary s = Summarise(tally);
  std::vector<std::string> out;
  // A loss equal to the limit passes, so a limit of 0 still accepts a run without loss.
  if (t.max_loss_percent >= 0 && s.loss_percent > t.max_loss_percent) {
    out.push_back(strings::Sprintf("loss %.2f%% is over the limit of %.2f%%",
                                   s.loss_percent, t.max_loss_percent));
  }
  // Without replies, each percentile limit that is set adds its own message.
  const bool valid = s.replies > 0;
  Time(out, "p50", valid, s.p50, t.max_p50_us);
  Time(out, "p90", valid, s.p90, t.max_p90_us);
  Time(out, "p99", valid, s.p99, t.max_p99_us);
  return out;
}

}  // namespace report
