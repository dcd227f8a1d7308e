#include "ferrow_stats/svg.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ferrow_stats/picture.h"
#include "strings/format.h"

namespace ferrow_stats {
namespace {

// Vertical layout: heading, legend, the series panel, the histogram panel.
constexpr double kTop1 = 100, kBottom1 = 320;
constexpr double kTop2 = 390, kBottom2 = 560;
constexpr double kHeight = 610;
constexpr double kPlotWidth = 710;
constexpr int kColumns = 710;  // one per unit of the plot's width
constexpr int kBins = 20;
// Generous widths of a character at 12 and at 14 px, for the margins that
// keep labels inside the picture.
constexpr double kCharWidth = 7, kTitleCharWidth = 8.5;
constexpr double kMinLeft = 70, kMinRight = 20;
// The rotated axis titles take the first 28 px; labels end 6 px before
// the axis.
constexpr double kAxisTitle = 28, kTickGap = 6;

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A round step in microseconds for an axis over span_us, never below one.
std::int64_t StepMicros(std::int64_t span_us, int parts) {
  const double step = NiceStep(static_cast<double>(span_us) / 1000, parts);
  return std::max<std::int64_t>(1, std::llround(step * 1000));
}

// The decimals that show every multiple of a step exactly: 0 for 1 ms
// and more, 1 for 0.1 ms, 2 for 0.01 ms, else 3.
int Decimals(std::int64_t step_us) {
  return step_us >= 1000 ? 0 : step_us >= 100 ? 1 : step_us >= 10 ? 2 : 3;
}

// Microseconds as milliseconds with `decimals` decimals, from integers,
// so no rounding and no exponent.
std::string Label(std::int64_t micros, int decimals) {
  std::string out = std::to_string(micros / 1000);
  if (decimals == 0) return out;
  const std::string frac = std::to_string(1000 + micros % 1000).substr(1);
  return out + "." + frac.substr(0, static_cast<std::size_t>(decimals));
}

double Width(const std::string& text, double char_width) {
  return static_cast<double>(text.size()) * char_width;
}

std::string Text(double x, double y, const std::string& text,
                 const char* anchor) {
  return strings::Sprintf("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">", x,
                          y, anchor) +
         text + "</text>\n";
}

// A line of the heading, squeezed into `room` if it would be wider.
std::string Heading(double x, double y, const std::string& text,
                    double char_width, double room, const char* size) {
  std::string out = strings::Sprintf(
      "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%s\"", x, y, size);
  if (Width(text, char_width) > room) {
    out += strings::Sprintf(
        " textLength=\"%.1f\" lengthAdjust=\"spacingAndGlyphs\"", room);
  }
  return out + ">" + Escape(text) + "</text>\n";
}

// Everything that decides the picture's geometry, worked out before any
// of it is drawn.
struct Layout {
  std::vector<Series::Column> columns;
  double probes = 1;                     // of the series, at least one
  std::int64_t step_us = 1, top_us = 1;  // the series' time axis
  Bins bins;
  std::int64_t count_step = 1, count_top = 1;  // the histogram's count axis
  std::int64_t tick_us = 1;                    // the histogram's time axis
  double left = kMinLeft, right = kMinLeft + kPlotWidth, width = 0;
};

Layout MakeLayout(const Summary& total, const Series& series) {
  Layout l;
  l.columns = series.Columns(static_cast<std::size_t>(kColumns));
  l.probes = static_cast<double>(std::max<std::int64_t>(1, series.probes()));
  std::int64_t high = 0;
  for (const Series::Column& c : l.columns) high = std::max(high, c.median);
  l.step_us = StepMicros(high, 5);
  // A scale of at least one step: all replies at 0 ms still get one.
  l.top_us =
      std::max<std::int64_t>(1, (high + l.step_us - 1) / l.step_us) * l.step_us;
  std::size_t widest = Label(l.top_us, Decimals(l.step_us)).size();
  std::size_t widest_x = std::to_string(series.probes()).size();

  l.bins = MakeBins(total.histogram, kBins);
  if (!l.bins.counts.empty()) {
    const std::int64_t most =
        *std::max_element(l.bins.counts.begin(), l.bins.counts.end());
    l.count_step = std::max<std::int64_t>(
        1, std::llround(NiceStep(static_cast<double>(most), 4)));
    l.count_top = std::max<std::int64_t>(
        1, (most + l.count_step - 1) / l.count_step * l.count_step);
    widest = std::max(widest, std::to_string(l.count_top).size());
    const auto span =
        static_cast<std::int64_t>(l.bins.counts.size()) * l.bins.width;
    l.tick_us = StepMicros(span, 5);
    widest_x = std::max(widest_x,
                        Label(l.bins.low + span, Decimals(l.tick_us)).size());
  }
  l.left = std::max(kMinLeft, kAxisTitle + kTickGap +
                                  static_cast<double>(widest) * kCharWidth);
  l.right = l.left + kPlotWidth;
  l.width =
      l.right +
      std::max(kMinRight, static_cast<double>(widest_x) * kCharWidth / 2 + 4);
  return l;
}

std::string Axes(const Layout& l, double top, double bottom) {
  return strings::Sprintf(
      "<path d=\"M%.1f %.1fV%.1fH%.1f\" stroke=\"#333\" fill=\"none\"/>\n",
      l.left, top, bottom, l.right);
}

// A horizontal grid line with its label.
std::string YTick(const Layout& l, double y, const std::string& label) {
  return strings::Sprintf("<path d=\"M%.1f %.1fH%.1f\" stroke=\"#ddd\"/>\n",
                          l.left, y, l.right) +
         Text(l.left - kTickGap, y + 4, label, "end");
}

std::string AxisTitle(double middle, const char* text) {
  return strings::Sprintf(
      "<text transform=\"translate(18 %.1f) rotate(-90)\" "
      "text-anchor=\"middle\">%s</text>\n",
      middle, text);
}

std::string FailureMark(double x, double y) {
  return strings::Sprintf("M%.1f %.1fl6 6m0 -6l-6 6", x - 3, y);
}

std::string Legend(const Layout& l, bool squeezed, bool runs) {
  constexpr double kY = 74;
  double x = l.left;
  const auto item = [&](const std::string& swatch, const char* text) {
    std::string out = swatch + Text(x + 26, kY, text, "start");
    x += 26 + Width(text, kCharWidth) + 18;
    return out;
  };
  std::string out =
      item(strings::Sprintf("<path d=\"M%.1f %.1fh20\" stroke=\"#1f5f9f\" "
                            "stroke-width=\"1.5\"/>\n",
                            x, kY - 4),
           squeezed ? "median reply time of each column" : "reply time");
  // The failure mark is explained whether or not this run has one, as in
  // the terminal's picture.
  out += item("<path d=\"" + FailureMark(x + 10, kY - 9) +
                  "\" stroke=\"#c0392b\" stroke-width=\"1.5\"/>\n",
              "failure");
  if (runs) {
    out += item(strings::Sprintf("<path d=\"M%.1f %.1fv12\" stroke=\"#777\" "
                                 "stroke-dasharray=\"3 2\"/>\n",
                                 x + 10, kY - 10),
                "run start");
  }
  return out;
}

std::string SeriesPanel(const Layout& l, std::int64_t probes) {
  const double w = l.right - l.left;
  const auto y = [&](std::int64_t micros) {
    return kBottom1 - static_cast<double>(micros) /
                          static_cast<double>(l.top_us) * (kBottom1 - kTop1);
  };
  const int decimals = Decimals(l.step_us);
  std::string out;
  for (std::int64_t v = 0; v <= l.top_us; v += l.step_us) {
    out += YTick(l, y(v), Label(v, decimals));
  }
  out += Axes(l, kTop1, kBottom1);
  // Probe numbers under the axis at their probes: the first, the last and
  // round ones between that do not crowd the last.
  const double n = l.probes;
  const auto probe_x = [&](double p) { return l.left + (p - 0.5) / n * w; };
  const double pstep = std::max(1.0, NiceStep(n, 5));
  out += Text(probe_x(1), kBottom1 + 16, "1", "middle");
  for (double p = pstep; p < n - pstep / 2; p += pstep) {
    if (p > 1) {
      out += Text(probe_x(p), kBottom1 + 16, strings::Sprintf("%.0f", p),
                  "middle");
    }
  }
  if (probes > 1) {
    out += Text(probe_x(n), kBottom1 + 16, strings::Sprintf("%" PRId64, probes),
                "middle");
  }
  out += Text((l.left + l.right) / 2, kBottom1 + 34, "probe", "middle");
  out += AxisTitle((kTop1 + kBottom1) / 2, "reply time (ms)");

  // A failure ends a piece of the line and the next reply starts one, so
  // the line never bridges a gap in the replies; each piece starts with a
  // dot, so a lone reply between failures shows.
  std::string lines, piece, dots, fails, starts;
  const auto end_piece = [&] {
    if (!piece.empty()) lines += "<polyline points=\"" + piece + "\"/>\n";
    piece.clear();
  };
  double before = 0;  // probes left of the column
  for (const Series::Column& c : l.columns) {
    const double x =
        l.left + (before + static_cast<double>(c.probes) / 2) / n * w;
    if (c.run_start) {
      starts += strings::Sprintf("M%.1f %.1fV%.1f", l.left + before / n * w,
                                 kTop1, kBottom1);
    }
    if (c.median >= 0) {
      if (piece.empty()) {
        dots += strings::Sprintf("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\"/>", x,
                                 y(c.median));
      } else {
        piece += ' ';
      }
      piece += strings::Sprintf("%.1f,%.1f", x, y(c.median));
    }
    if (c.failures > 0) {
      fails += FailureMark(x, kTop1 - 12);
      end_piece();
    }
    before += static_cast<double>(c.probes);
  }
  end_piece();
  if (!starts.empty()) {
    out += "<path d=\"" + starts +
           "\" stroke=\"#777\" stroke-dasharray=\"3 2\">"
           "<title>a run starts</title></path>\n";
  }
  if (!lines.empty()) {
    out +=
        "<g fill=\"none\" stroke=\"#1f5f9f\" stroke-width=\"1.5\" "
        "stroke-linecap=\"round\" stroke-linejoin=\"round\">\n" +
        lines + "</g>\n";
  }
  if (!dots.empty()) out += "<g fill=\"#1f5f9f\">" + dots + "</g>\n";
  if (!fails.empty()) {
    out += "<path d=\"" + fails +
           "\" stroke=\"#c0392b\" stroke-width=\"1.5\">"
           "<title>failed probes</title></path>\n";
  }
  return out;
}

std::string HistogramPanel(const Layout& l, const Summary& s) {
  const double w = l.right - l.left;
  if (l.bins.counts.empty()) {
    return Text((l.left + l.right) / 2, (kTop2 + kBottom2) / 2, "no replies",
                "middle");
  }
  const auto y = [&](std::int64_t count) {
    return kBottom2 - static_cast<double>(count) /
                          static_cast<double>(l.count_top) * (kBottom2 - kTop2);
  };
  std::string out;
  for (std::int64_t v = 0; v <= l.count_top; v += l.count_step) {
    out += YTick(l, y(v), std::to_string(v));
  }
  const double bw = w / static_cast<double>(l.bins.counts.size());
  for (std::size_t i = 0; i < l.bins.counts.size(); ++i) {
    const std::int64_t lo =
        l.bins.low + static_cast<std::int64_t>(i) * l.bins.width;
    out += strings::Sprintf(
        "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
        "fill=\"#1f5f9f\"><title>",
        l.left + static_cast<double>(i) * bw + 1, y(l.bins.counts[i]),
        std::max(0.0, bw - 2), kBottom2 - y(l.bins.counts[i]));
    out +=
        Millis(lo) + " to " + Millis(std::min(lo + l.bins.width - 1, s.max)) +
        strings::Sprintf(" ms: %" PRId64 "</title></rect>\n", l.bins.counts[i]);
  }
  out += Axes(l, kTop2, kBottom2);
  // Round times under the bars, where they fall.
  const std::int64_t end =
      l.bins.low +
      static_cast<std::int64_t>(l.bins.counts.size()) * l.bins.width;
  const int decimals = Decimals(l.tick_us);
  for (std::int64_t v = (l.bins.low + l.tick_us - 1) / l.tick_us * l.tick_us;
       v <= end; v += l.tick_us) {
    const double x = l.left + static_cast<double>(v - l.bins.low) /
                                  static_cast<double>(end - l.bins.low) * w;
    out += strings::Sprintf("<path d=\"M%.1f %.1fv4\" stroke=\"#333\"/>\n", x,
                            kBottom2);
    out += Text(x, kBottom2 + 16, Label(v, decimals), "middle");
  }
  out +=
      Text((l.left + l.right) / 2, kBottom2 + 34, "reply time (ms)", "middle");
  out += AxisTitle((kTop2 + kBottom2) / 2, "replies");
  return out;
}

}  // namespace

double NiceStep(double span, int parts) {
  if (!(span > 0) || !std::isfinite(span) || parts < 1) return 1;
  const double raw = span / parts;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

std::string Svg(const Summary& total, const Series& series,
                const std::string& title) {
  const Layout l = MakeLayout(total, series);
  std::string out = strings::Sprintf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
      "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" "
      "font-size=\"12\">\n"
      "<title>%s</title>\n"
      "<rect width=\"100%%\" height=\"100%%\" fill=\"#fff\"/>\n",
      l.width, kHeight, l.width, kHeight, Escape(title).c_str());
  out += Heading(l.left, 22, title, kTitleCharWidth, kPlotWidth, "14");
  std::string figures = strings::Sprintf(
      "%" PRId64 " probes, %" PRId64 " replies, %.2f%% loss, run %s",
      total.probes, total.replies, total.loss_percent,
      EndingWord(total.ending));
  if (total.replies > 0) {
    figures += "; p50 " + Millis(total.p50) + " ms, p90 " + Millis(total.p90) +
               " ms, p99 " + Millis(total.p99) + " ms";
  }
  out += Heading(l.left, 42, figures, kCharWidth, kPlotWidth, "12");
  bool runs = false;
  for (const Series::Column& c : l.columns) runs = runs || c.run_start;
  out += Legend(l, static_cast<double>(l.columns.size()) < l.probes, runs);
  out += SeriesPanel(l, series.probes());
  out += HistogramPanel(l, total);
  return out + "</svg>\n";
}

}  // namespace ferrow_stats
