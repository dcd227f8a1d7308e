/*
 * Draws a summary and its series as one SVG string: a heading, a panel of reply times by probe
 * number and a histogram below it. The panel functions return markup that Svg joins in order, and
 * later elements paint over earlier ones. Both panels share the range from kLeft to kRight and
 * take their tick steps from NiceStep. SVG's y grows downwards, so heights are subtracted from a
 * panel's bottom edge.
 */
#include "report/svg.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "report/picture.h"
#include "report/tally.h"
#include "strings/format.h"

namespace report {
namespace {

constexpr double kWidth = 800, kHeight = 560;
constexpr double kLeft = 70, kRight = 780;  // plot area, both panels
constexpr double kTop1 = 50, kBottom1 = 270;
constexpr double kTop2 = 340, kBottom2 = 510;
constexpr int kColumns = 710;  // one per unit of the plot's width
constexpr int kBins = 20;

// A tick value without trailing zeros: 2.5, 10, 0.25.
std::string Tick(double v) {
  // Rounding to three decimals first hides the small errors that adding up steps leaves.
  return strings::Sprintf("%g", std::round(v * 1000) / 1000);
}

// The text goes in unescaped, so callers must pass it without markup characters; those here pass
// numbers and fixed words.
std::string Text(double x, double y, const std::string& text,
                 const char* anchor) {
  return strings::Sprintf("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">", x,
                          y, anchor) +
         text + "</text>\n";
}

std::string Axes(double top, double bottom) {
  return strings::Sprintf(
      "<path d=\"M%.1f %.1fV%.1fH%.1f\" stroke=\"#333\" fill=\"none\"/>\n",
      kLeft, top, bottom, kRight);
}

// Horizontal grid lines and labels for 0 to top_ms.
std::string YTicks(double top, double bottom, double top_value, double step,
                   const char* unit) {
  std::string out;
  // Half a step of slack keeps the top tick when the added steps land slightly above top_value.
  for (double v = 0; v <= top_value + step / 2; v += step) {
    const double y = bottom - v / top_value * (bottom - top);
    out += strings::Sprintf("<path d=\"M%.1f %.1fH%.1f\" stroke=\"#ddd\"/>\n",
                            kLeft, y, kRight);
    out += Text(kLeft - 6, y + 4, Tick(v) + unit, "end");
  }
  return out;
}

std::string SeriesPanel(const Summary& s, const Series& series) {
  const std::vector<Column> cols =
      MakeColumns(series, static_cast<std::size_t>(kColumns));
  // Without replies the axis still needs a positive range, so it gets 1 ms.
  const double max_ms = s.replies > 0 ? static_cast<double>(s.max) / 1000 : 1;
  const double step = NiceStep(max_ms, 5);
  // Rounded up to whole steps, so the highest reply fits: 43 ms gives a step of 10 and a top of
  // 50.
  const double top_ms = std::ceil(max_ms / step) * step;
  const auto x = [&](std::size_t j) {
    // The 0.5 puts a point in the middle of its column, half a column in from the axis for the
    // first one.
    return kLeft + (static_cast<double>(j) + 0.5) * (kRight - kLeft) /
                       static_cast<double>(cols.size());
  };
  const auto y = [&](std::int64_t micros) {
    return kBottom1 -
           static_cast<double>(micros) / 1000 / top_ms * (kBottom1 - kTop1);
  };
  std::string out = YTicks(kTop1, kBottom1, top_ms, step, "");
  out += Axes(kTop1, kBottom1);
  // Probe numbers under the axis, at their columns: the first, the last and
  // round ones between that do not crowd the last.
  const double n = static_cast<double>(s.probes);
  const double pstep = NiceStep(n, 5);
  const auto probe_x = [&](double p) {
    // p is 1-based, so p - 0.5 is the middle of its slot, in line with the columns: with 10
    // probes, probe 1 is at 70 + 0.05 * 710 = 105.5.
    return kLeft + (p - 0.5) / n * (kRight - kLeft);
  };
  out += Text(probe_x(1), kBottom1 + 16, "1", "middle");
  // A round number within half a step of the last probe is left out: 43 probes give a step of 10
  // and the labels 1, 10, 20, 30 and 43.
  for (double p = pstep; p < n - pstep / 2; p += pstep) {
    if (p > 1) out += Text(probe_x(p), kBottom1 + 16, Tick(p), "middle");
  }
  if (s.probes > 1) {
    out += Text(probe_x(n), kBottom1 + 16,
                strings::Sprintf("%" PRId64, s.probes), "middle");
  }
  out += Text((kLeft + kRight) / 2, kBottom1 + 34, "probe", "middle");
  out += strings::Sprintf(
      "<text transform=\"translate(18 %.1f) rotate(-90)\" "
      "text-anchor=\"middle\">reply time (ms)</text>\n",
      (kTop1 + kBottom1) / 2);

  // The line breaks at failures, so it never bridges a gap in the replies;
  // each piece starts with a dot, so a lone reply between failures shows.
  std::string spread, line, fails, dots;
  bool joined = false;
  for (std::size_t j = 0; j < cols.size(); ++j) {
    const Column& c = cols[j];
    if (c.high != kFailed) {
      // Where low and high differ, a vertical bar spans them; the line itself runs along the high
      // values.
      if (c.low != c.high) {
        spread +=
            strings::Sprintf("M%.1f %.1fV%.1f", x(j), y(c.low), y(c.high));
      }
      line += strings::Sprintf(joined ? "L%.1f %.1f" : "M%.1f %.1f", x(j),
                               y(c.high));
      if (!joined) {
        dots += strings::Sprintf("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\"/>",
                                 x(j), y(c.high));
      }
      joined = true;
    }
    // Tested apart from the replies, so a column with both is drawn first and then cuts the line:
    // the next reply starts a new piece with its own dot.
    if (c.failed) {
      // A cross 6 units wide, centred on the column and just above the plot: a stroke down to the
      // right, a move up 6, a stroke down to the left.
      fails +=
          strings::Sprintf("M%.1f %.1fl6 6m0 -6l-6 6", x(j) - 3, kTop1 - 12);
      joined = false;
    }
  }
  // The bars go in before the line so that it stays visible on top of them.
  if (!spread.empty()) {
    out += "<path d=\"" + spread + "\" stroke=\"#9cc3e6\"/>\n";
  }
  if (!line.empty()) {
    out += "<path d=\"" + line +
           "\" fill=\"none\" stroke=\"#1f5f9f\" stroke-width=\"1.5\" "
           "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
  }
  if (!dots.empty()) out += "<g fill=\"#1f5f9f\">" + dots + "</g>\n";
  if (!fails.empty()) {
    out += "<path d=\"" + fails +
           "\" stroke=\"#c0392b\" stroke-width=\"1.5\">"
           "<title>failed probes</title></path>\n";
  }
  return out;
}

std::string Histogram(const Summary& s) {
  if (s.replies == 0) {
    return Text((kLeft + kRight) / 2, (kTop2 + kBottom2) / 2, "no replies",
                "middle");
  }
  const Bins bins = MakeBins(s.histogram, kBins);
  const std::int64_t most =
      *std::max_element(bins.counts.begin(), bins.counts.end());
  const double cstep = NiceStep(static_cast<double>(most), 4);
  const double top = std::ceil(static_cast<double>(most) / cstep) * cstep;
  // Counts are whole, so grid lines are at least 1 apart: with most = 2, cstep is 0.5 and top is
  // 2, but the lines fall at 0, 1 and 2.
  std::string out = YTicks(kTop2, kBottom2, top, std::max(1.0, cstep), "");
  const double bw = (kRight - kLeft) / static_cast<double>(bins.counts.size());
  for (std::size_t i = 0; i < bins.counts.size(); ++i) {
    const double h =
        static_cast<double>(bins.counts[i]) / top * (kBottom2 - kTop2);
    const std::int64_t lo =
        bins.low + static_cast<std::int64_t>(i) * bins.width;
    // Each bar is inset by 1 unit on both sides, which leaves a gap of 2 between neighbours.
    out += strings::Sprintf(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
        "fill=\"#1f5f9f\"><title>",
        kLeft + static_cast<double>(i) * bw + 1, kBottom2 - h, bw - 2, h);
    // Both ends are inclusive: a bin from 10000 us with a width of 500 reads 10.000 to 10.499 ms.
    // The upper end is cut at the slowest reply, which the bin may reach beyond.
    out +=
        Millis(lo) + " to " + Millis(std::min(lo + bins.width - 1, s.max)) +
        strings::Sprintf(" ms: %" PRId64 "</title></rect>\n", bins.counts[i]);
  }
  out += Axes(kTop2, kBottom2);
  // Bin edges in ms under every other bar, and the end of the last.
  for (std::size_t i = 0; i <= bins.counts.size(); i += 2) {
    const double edge =
        static_cast<double>(bins.low +
                            static_cast<std::int64_t>(i) * bins.width) /
        1000;
    out += Text(kLeft + static_cast<double>(i) * bw, kBottom2 + 16,
                strings::Sprintf("%.3g", edge), "middle");
  }
  out += Text((kLeft + kRight) / 2, kBottom2 + 34, "reply time (ms)", "middle");
  out += strings::Sprintf(
      "<text transform=\"translate(18 %.1f) rotate(-90)\" "
      "text-anchor=\"middle\">replies</text>\n",
      (kTop2 + kBottom2) / 2);
  return out;
}

}  // namespace

double NiceStep(double span, int parts) {
  // Negated so that NaN also gives 1; the logarithm below needs a positive value.
  if (!(span > 0)) return 1;
  // The raw step is rounded up to the next 1, 2, 5 or 10 times its power of ten: 120 in 5 parts
  // gives 24, power 10, and so 50.
  const double raw = span / parts;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

std::string Svg(const Summary& s, const Series& series,
                const std::string& title) {
  std::string out = strings::Sprintf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
      "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" "
      "font-size=\"12\">\n"
      "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n",
      kWidth, kHeight, kWidth, kHeight);
  std::string escaped;
  // Going character by character keeps the ampersands of the added entities from being escaped
  // again. Quotes can stay, as the title is element text and not an attribute.
  for (const char c : title) {
    if (c == '<')
      escaped += "&lt;";
    else if (c == '&')
      escaped += "&amp;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped.push_back(c);
  }
  out += "<title>" + escaped + "</title>\n";
  out += strings::Sprintf(
      "<text x=\"%.1f\" y=\"22\" font-size=\"14\">%" PRId64 " probes, %" PRId64
      " replies, %.2f%% loss, run %s</text>\n",
      kLeft, s.probes, s.replies, s.loss_percent, EndingWord(s.ending));
  if (s.replies > 0) {
    out += Text(kRight, 22,
                "p50 " + Millis(s.p50) + " ms, p90 " + Millis(s.p90) +
                    " ms, p99 " + Millis(s.p99) + " ms",
                "end");
  }
  out += SeriesPanel(s, series);
  out += Histogram(s);
  return out + "</svg>\n";
}

}  // namespace report
