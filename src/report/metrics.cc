#include "report/metrics.h"

#include <algorithm>
#include <limits>
#include <string>

#include "report/percentile.h"
#include "strings/format.h"
#include "strings/utf8.h"

namespace report {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
// Bounds up to a billion seconds: far past any time-out, and every bound
// stays well inside 64 bits in microseconds.
constexpr std::int64_t kLargestWholeSeconds = 999'999'999;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// One bound, "1", "0.25", ".5" or "2.", in microseconds.
bool ParseBound(std::string_view text, std::int64_t* micros,
                std::string* error) {
  std::int64_t whole = 0, frac = 0;
  std::size_t i = 0, whole_digits = 0, frac_digits = 0;
  for (; i < text.size() && Digit(text[i]); ++i, ++whole_digits) {
    if (whole <= kLargestWholeSeconds) whole = whole * 10 + (text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && Digit(text[i]); ++i, ++frac_digits) {
      if (frac_digits < 6) frac = frac * 10 + (text[i] - '0');
    }
  }
  const std::string quoted =
      strings::Sprintf("\"%.*s\"", static_cast<int>(text.size()), text.data());
  if (text.empty()) {
    *error = "an empty bucket bound";
    return false;
  }
  if (i != text.size() || whole_digits + frac_digits == 0) {
    *error = "bucket bound " + quoted + " is not a number of seconds";
    return false;
  }
  if (whole > kLargestWholeSeconds) {
    *error = "bucket bound " + quoted + " is too large";
    return false;
  }
  if (frac_digits > 6) {
    *error = "bucket bound " + quoted +
             " has more than six decimals (reply times are whole "
             "microseconds)";
    return false;
  }
  for (std::size_t d = frac_digits; d < 6; ++d) frac *= 10;
  *micros = whole * kMicrosPerSecond + frac;
  if (*micros == 0) {
    *error = "bucket bound " + quoted + " is not above zero";
    return false;
  }
  return true;
}

}  // namespace

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const std::size_t n = strings::Utf8Length(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

// 16 bounds a decade from 0.5 ms (the fastest reply ferrow keeps, so the
// first bucket with replies has a true lower edge) to 1 s, each about 15.5 %
// above the one before, rounded to three digits; then a coarse tail for
// time-outs up to 10 s: 60 bounds, the same for every target, so that
// buckets add up across targets and draw as heatmaps.
// histogram_quantile interpolates linearly inside a bucket, so its error
// follows the bucket's width. bench/buckets.py, the worst of 200 runs of
// 300 normal replies, p50/p90/p99 against the exact percentiles:
//   10.3 ms, 0.4 ms jitter:               2.9 / 5.7 / 4.3 %
//   the same, centred from 9 to 12 ms:    3.4 / 8.9 / 12.2 %
//   1 ms, 0.4 ms (the 0.5 ms floor cuts): 2.5 / 4.1 / 10.8 %
//   50 ms, 0.4 ms:                        5.0 / 10.0 / 10.7 %
//   200 ms, 0.4 ms:                       4.3 / 0.9 / 2.0 %
// A spread that narrow falls in one or two buckets; narrower buckets from
// 0.5 ms to 10 s would take more than 60 bounds.
std::vector<std::int64_t> DefaultBuckets() {
  return {500,       562,       649,       750,       866,       1'000,
          1'150,     1'330,     1'540,     1'780,     2'050,     2'370,
          2'740,     3'160,     3'650,     4'220,     4'870,     5'620,
          6'490,     7'500,     8'660,     10'000,    11'500,    13'300,
          15'400,    17'800,    20'500,    23'700,    27'400,    31'600,
          36'500,    42'200,    48'700,    56'200,    64'900,    75'000,
          86'600,    100'000,   115'000,   133'000,   154'000,   178'000,
          205'000,   237'000,   274'000,   316'000,   365'000,   422'000,
          487'000,   562'000,   649'000,   750'000,   866'000,   1'000'000,
          1'500'000, 2'000'000, 3'000'000, 5'000'000, 7'500'000, 10'000'000};
}

bool ParseBuckets(std::string_view text, std::vector<std::int64_t>* out,
                  std::string* error) {
  std::vector<std::int64_t> bounds;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    if (bounds.size() == kMostBuckets) {
      *error = "more than " + std::to_string(kMostBuckets) + " bucket bounds";
      return false;
    }
    std::int64_t micros = 0;
    if (!ParseBound(part, &micros, error)) return false;
    if (!bounds.empty() && micros <= bounds.back()) {
      *error = strings::Sprintf(
          "bucket bound \"%.*s\" is not above the one before it",
          static_cast<int>(part.size()), part.data());
      return false;
    }
    bounds.push_back(micros);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  *out = std::move(bounds);
  return true;
}

Metrics::Metrics(std::vector<std::int64_t> bounds, std::int64_t window_ms,
                 MetricsLimits limits)
    : limits_(limits) {
  data_.bounds = std::move(bounds);
  data_.most_targets = limits.most_targets;
  data_.most_name_bytes = limits.most_name_bytes;
  data_.window_ms = window_ms;
}

std::ptrdiff_t Metrics::Find(std::string_view target) {
  if (const auto it = index_.find(target); it != index_.end()) {
    return static_cast<std::ptrdiff_t>(it->second);
  }
  if (target.size() > kLongestTarget) return -1;
  // The label must be UTF-8; targets that differ only in invalid bytes
  // share one set of series, so that no label set appears twice. Only the
  // repaired form is kept as a key, so such lines cannot grow the index.
  std::string label = ValidUtf8(target);
  if (label != target) {
    if (const auto it = index_.find(label); it != index_.end()) {
      return static_cast<std::ptrdiff_t>(it->second);
    }
  }
  // The bytes the label takes on the page, escapes included.
  std::size_t bytes = label.size();
  for (const char c : label) bytes += c == '\\' || c == '"' || c == '\n';
  if (data_.targets.size() >= limits_.most_targets ||
      bytes > limits_.most_name_bytes - name_bytes_) {
    return -1;
  }
  name_bytes_ += bytes;
  const std::size_t at = data_.targets.size();
  index_.emplace(label, at);
  TargetMetrics fresh;
  fresh.counts.assign(data_.bounds.size(), 0);
  data_.targets.emplace_back(std::move(label), std::move(fresh));
  windows_.emplace_back();
  return static_cast<std::ptrdiff_t>(at);
}

std::size_t Metrics::Share() const {
  const std::size_t targets = std::max<std::size_t>(1, windows_.size());
  return std::max<std::size_t>(1,
                               std::min(limits_.most_window_replies,
                                        limits_.all_window_replies / targets));
}

void Metrics::Trim(Window& w, std::size_t keep) const {
  // A window reaches back window_ms from the latest arrival, that moment
  // itself not included.
  const std::int64_t window = data_.window_ms;
  const bool expires =
      latest_ms_ >= std::numeric_limits<std::int64_t>::min() + window;
  while (!w.replies.empty() &&
         (w.replies.size() > keep ||
          (expires && w.replies.front().first <= latest_ms_ - window))) {
    w.replies.pop_front();
    ++w.generation;
  }
}

void Metrics::Probe(std::string_view target, bool reply, std::int64_t micros,
                    std::int64_t unix_ms) {
  // Arrival times only go forward for the window: a clock stepped back
  // neither empties it nor keeps old replies in it longer.
  latest_ms_ = std::max(latest_ms_, unix_ms);
  const std::ptrdiff_t at = Find(target);
  if (at < 0) {
    ++data_.untracked_probes;
    return;
  }
  TargetMetrics* t = &data_.targets[static_cast<std::size_t>(at)].second;
  Window& w = windows_[static_cast<std::size_t>(at)];
  ++t->probes;
  t->last_probe_unix_ms = unix_ms;
  t->run_done = false;
  if (reply) {
    w.replies.emplace_back(latest_ms_, micros);
    ++w.generation;
  }
  Trim(w, Share());
  if (!reply) return;
  ++t->replies;
  t->last_reply_micros = micros;
  // The first bound at or above the time: a time exactly on a bound
  // belongs to that bucket ("le").
  const auto bucket =
      std::lower_bound(data_.bounds.begin(), data_.bounds.end(), micros);
  if (bucket != data_.bounds.end()) {
    ++t->counts[static_cast<std::size_t>(bucket - data_.bounds.begin())];
  }
  t->sum_seconds += micros / kMicrosPerSecond;
  t->sum_micros += micros % kMicrosPerSecond;
  if (t->sum_micros >= kMicrosPerSecond) {
    t->sum_micros -= kMicrosPerSecond;
    ++t->sum_seconds;
  }
}

void Metrics::RunDone(std::string_view target) {
  const std::ptrdiff_t at = Find(target);
  if (at >= 0)
    data_.targets[static_cast<std::size_t>(at)].second.run_done = true;
}

MetricsSnapshot Metrics::Snapshot() const {
  MetricsSnapshot s = Copy();
  Complete(s);
  Remember(s);
  return s;
}

MetricsSnapshot Metrics::Copy() const {
  MetricsSnapshot s = data_;
  const std::size_t keep = Share();
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    Window& w = windows_[i];
    Trim(w, keep);
    TargetMetrics& t = s.targets[i].second;
    t.window_replies = static_cast<std::int64_t>(w.replies.size());
    t.window_generation = w.generation;
    // Only a window that changed is worked out again: a scrape of targets
    // that are idle, or a second scraper, costs a copy of the figures.
    if (w.worked_out == w.generation || w.replies.empty()) {
      t.window_p50 = w.p50;
      t.window_p90 = w.p90;
      t.window_p99 = w.p99;
    } else {
      t.window_pending.reserve(w.replies.size());
      for (const auto& r : w.replies) t.window_pending.push_back(r.second);
    }
  }
  return s;
}

void Metrics::Complete(MetricsSnapshot& s) {
  for (auto& [name, t] : s.targets) {
    std::vector<std::int64_t>& v = t.window_pending;
    if (v.empty()) continue;
    const auto n = static_cast<std::int64_t>(v.size());
    // Each rank's element in turn, each search in what lies above the one
    // before: the nearest-rank percentiles in linear time.
    auto from = v.begin();
    for (auto [percent, value] :
         {std::pair{50, &t.window_p50}, std::pair{90, &t.window_p90},
          std::pair{99, &t.window_p99}}) {
      const auto nth = v.begin() + (NearestRankOf(n, percent) - 1);
      std::nth_element(from, nth, v.end());
      *value = *nth;
      from = nth;
    }
    // Worked out: the copy need not carry the times any further.
    std::vector<std::int64_t>().swap(v);
    t.window_fresh = true;
  }
}

void Metrics::Remember(const MetricsSnapshot& s) const {
  const std::size_t n = std::min(s.targets.size(), windows_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const TargetMetrics& t = s.targets[i].second;
    Window& w = windows_[i];
    if (!t.window_fresh || t.window_generation != w.generation) {
      continue;
    }
    w.p50 = t.window_p50;
    w.p90 = t.window_p90;
    w.p99 = t.window_p99;
    w.worked_out = w.generation;
  }
}

}  // namespace report
