/*
 * Draws reply times as text for a terminal: a histogram of how often each time came, then a
 * sparkline of how the times ran over the probes. Picture joins the two and leaves the histogram
 * out when there are no replies. The histogram takes its counts from MakeBins, while the sparkline
 * takes its columns from the series. Both scale with integers, rounding to the nearest step, and
 * pick block characters or ASCII by the same utf8 flag.
 */
#include "ferrow_stats/picture.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace ferrow_stats {
namespace {

constexpr int kMostBins = 10;

// Sparkline levels, lowest first; both sets are one column per character.
constexpr const char* kUtf8Levels[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                       "\u2585", "\u2586", "\u2587", "\u2588"};
constexpr const char* kAsciiLevels[] = {"_", ".", "-", "~", "=", "+", "*", "#"};
constexpr int kLevels = 8;
// Eighths of a histogram bar's last cell.
constexpr const char* kEighths[] = {"",       "\u258f", "\u258e", "\u258d",
                                    "\u258c", "\u258b", "\u258a", "\u2589"};

// Counts bytes, which equal columns only for ASCII text such as the numbers here; a string already
// wide enough comes back unchanged.
std::string Pad(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string Histogram(const Summary& s, int width, bool utf8) {
  const Bins bins = MakeBins(s.histogram, kMostBins);
  std::vector<std::string> labels;
  std::size_t lo_w = 0, hi_w = 0;
  for (std::size_t i = 0; i < bins.counts.size(); ++i) {
    const std::int64_t lo =
        bins.low + static_cast<std::int64_t>(i) * bins.width;
    lo_w = std::max(lo_w, Millis(lo).size());
    hi_w = std::max(hi_w, Millis(std::min(lo + bins.width - 1, s.max)).size());
  }
  // Needs at least one bin, since the end iterator must not be dereferenced; Picture calls this
  // only when there are replies.
  const std::int64_t most =
      *std::max_element(bins.counts.begin(), bins.counts.end());
  const std::size_t count_w = std::to_string(most).size();
  // label, " |", bar, " ", count
  const int label_w = static_cast<int>(lo_w + 3 + hi_w);
  // The 3 is " |" plus the space before the count. The floor of 4 keeps a bar visible on a narrow
  // terminal, even if the row then exceeds width.
  const std::int64_t bar_w =
      std::max(4, width - label_w - 3 - static_cast<int>(count_w));
  std::string out = "reply times (ms), " + std::to_string(s.replies) +
                    (s.replies == 1 ? " reply:\n" : " replies:\n");
  for (std::size_t i = 0; i < bins.counts.size(); ++i) {
    const std::int64_t lo =
        bins.low + static_cast<std::int64_t>(i) * bins.width;
    const std::int64_t n = bins.counts[i];
    // The last bin may reach past the largest time; its label does not.
    const std::int64_t hi = std::min(lo + bins.width - 1, s.max);
    out += Pad(Millis(lo), lo_w) + " - " + Pad(Millis(hi), hi_w);
    out += " |";
    const int cells = utf8 ? 8 : 1;
    // Rounds to the nearest eighth of a cell, or whole cell in ASCII. With n 1, most 3, bar_w 10
    // and 8 eighths: (160 + 3) / 6 = 27, three full cells and three eighths. The fullest bin fills
    // bar_w exactly.
    std::int64_t units = (n * bar_w * cells * 2 + most) / (most * 2);
    // A rare time must not look like an empty bin.
    if (n > 0 && units == 0) units = 1;
    const std::string full = utf8 ? "\u2588" : "#";
    for (std::int64_t k = 0; k < units / cells; ++k) out += full;
    if (utf8) out += kEighths[units % cells];
    out.append(" ").append(std::to_string(n)).append("\n");
  }
  return out;
}

// Each column at the level of its median among the columns' medians, so a
// long run squeezed into few columns shows its typical replies, not its
// spikes; a column without replies shows the failure mark. When a column
// has both, a line below marks the columns with failures, and another
// where each run after the first begins.
std::string Sparkline(const Summary& s, const Series& series, int width,
                      bool utf8) {
  const std::vector<Series::Column> columns =
      series.Columns(static_cast<std::size_t>(width));
  const char* const* levels = utf8 ? kUtf8Levels : kAsciiLevels;
  const char* failure = utf8 ? "\u2717" : "x";
  std::int64_t lo = -1, hi = -1;
  bool mixed = false, runs = false;
  for (const Series::Column& c : columns) {
    runs = runs || c.run_start;
    // A negative median means no replies; it must not enter the range, nor count as mixed.
    if (c.median < 0) continue;
    mixed = mixed || c.failures > 0;
    lo = lo < 0 ? c.median : std::min(lo, c.median);
    hi = std::max(hi, c.median);
  }
  std::string line, fails, starts;
  for (const Series::Column& c : columns) {
    fails += c.failures > 0 ? failure : " ";
    starts += c.run_start ? '|' : ' ';
    if (c.median < 0) {
      line += failure;
      continue;
    }
    // Maps lo to level 0 and hi to 7, halves rounding up: for 100 to 200, a median of 150 gives
    // (700 + 100) / 200 = 4. Equal medians would divide by zero, so they take the lowest level.
    const std::int64_t span = hi - lo;
    const std::int64_t level =
        span == 0 ? 0
                  : ((c.median - lo) * (kLevels - 1) * 2 + span) / (span * 2);
    line += levels[level];
  }
  const auto trimmed = [](const std::string& marks) {
    return marks.substr(0, marks.find_last_not_of(' ') + 1) + "\n";
  };
  char head[160];
  std::snprintf(head, sizeof head,
                "replies by probe, %" PRId64 " probes in %zu columns:\n",
                s.probes, columns.size());
  std::string out = head + line + "\n";
  if (mixed) out += trimmed(fails);
  if (runs) out += trimmed(starts);
  if (lo >= 0) {
    out += std::string(levels[0]) + " " + Millis(lo) + " ms  " +
           levels[kLevels - 1] + " " + Millis(hi) + " ms  ";
  }
  out += std::string(failure) + " failure";
  if (runs) out += "  | run start";
  return out + "\n";
}

}  // namespace

Bins MakeBins(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& histogram,
    int most) {
  Bins bins;
  if (histogram.empty() || most < 1) return bins;
  const std::int64_t range =
      histogram.back().first - histogram.front().first + 1;
  bins.low = histogram.front().first;
  // Both divisions round up. Times 100 to 110 with most 10 give range 11, width 2 and 6 bins, the
  // last covering 110 and 111.
  bins.width = (range + most - 1) / most;
  bins.counts.assign(
      static_cast<std::size_t>((range + bins.width - 1) / bins.width), 0);
  // The ascending order makes front and back the extremes, so each index falls inside counts.
  for (const auto& [micros, count] : histogram) {
    bins.counts[static_cast<std::size_t>((micros - bins.low) / bins.width)] +=
        count;
  }
  return bins;
}

std::string Picture(const Summary& total, const Series& series, int width,
                    bool utf8) {
  std::string out = "\n";
  if (total.replies > 0) out += Histogram(total, width, utf8) + "\n";
  return out + Sparkline(total, series, width, utf8);
}

}  // namespace ferrow_stats
