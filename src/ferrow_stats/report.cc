/*
 * Turns a tally into what the program puts out: the text summary, JSON, SVG and threshold
 * messages. Each report derives the whole input's summary from the tally afresh and changes
 * nothing in it, so a report can also be made while reading goes on.
 */
#include "ferrow_stats/report.h"

#include <cinttypes>

#include "ferrow_stats/json.h"
#include "ferrow_stats/picture.h"
#include "ferrow_stats/svg.h"
#include "ferrow_stats/text.h"
#include "ferrow_stats/timestamp.h"
#include "strings/format.h"

namespace ferrow_stats {

std::int64_t ProbeCount(const Tally& tally) { return tally.whole.probes; }

std::string TextReport(const Tally& tally, const TextOptions& options) {
  const Summary whole = WholeSummary(tally);
  const std::int64_t runs = RunCount(tally);
  // With a single run, its own summary would only repeat the whole, so the list stays empty.
  std::string out = SummaryText(
      whole, runs > 1 ? RunSummaries(tally) : std::vector<Summary>{}, runs,
      options.leading_blank);
  if (options.picture) {
    out += Picture(whole, tally.series, options.width, options.utf8);
  }
  return out;
}

std::string JsonReport(const Tally& tally) {
  return SummaryJson(WholeSummary(tally), RunSummaries(tally),
                     tally.ended.dropped);
}

std::string SvgReport(const Tally& tally, const std::string& source) {
  const Summary whole = WholeSummary(tally);
  const std::int64_t runs = RunCount(tally);
  std::string title = whole.target;
  if (runs > 1) {
    if (!title.empty()) title += ", ";
    title += strings::Sprintf("%" PRId64 " runs", runs);
  }
  // An arrival time wins over the source name. Three runs without times, read from a.txt, end the
  // title in "3 runs in a.txt".
  if (whole.first_arrival_ms >= 0) {
    title +=
        (title.empty() ? "from " : " from ") + Rfc3339(whole.first_arrival_ms);
  } else if (!source.empty()) {
    title += (title.empty() ? "" : " in ") + source;
  }
  return Svg(whole, tally.series, title);
}

std::vector<std::string> ThresholdFailures(const Tally& tally,
                                           const Thresholds& t) {
  return Crossed(WholeSummary(tally), t);
}

}  // namespace ferrow_stats
