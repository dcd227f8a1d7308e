#include "report/metrics.h"

#include <algorithm>
#include <string>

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

std::vector<std::int64_t> DefaultBuckets() {
  return {500,       1'000,     2'500,     5'000,     10'000,
          25'000,    50'000,    100'000,   250'000,   500'000,
          1'000'000, 2'500'000, 5'000'000, 10'000'000};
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

Metrics::Metrics(std::vector<std::int64_t> bounds, std::size_t most_targets) {
  data_.bounds = std::move(bounds);
  data_.most_targets = most_targets;
}

TargetMetrics* Metrics::Find(std::string_view target) {
  if (const auto it = index_.find(target); it != index_.end()) {
    return &data_.targets[it->second].second;
  }
  if (target.size() > kLongestTarget) return nullptr;
  // The label must be UTF-8; targets that differ only in invalid bytes
  // share one set of series, so that no label set appears twice. Only the
  // repaired form is kept as a key, so such lines cannot grow the index.
  std::string label = ValidUtf8(target);
  if (label != target) {
    if (const auto it = index_.find(label); it != index_.end()) {
      return &data_.targets[it->second].second;
    }
  }
  if (data_.targets.size() >= data_.most_targets) return nullptr;
  index_.emplace(label, data_.targets.size());
  TargetMetrics fresh;
  fresh.counts.assign(data_.bounds.size(), 0);
  data_.targets.emplace_back(std::move(label), std::move(fresh));
  return &data_.targets.back().second;
}

void Metrics::Probe(std::string_view target, bool reply, std::int64_t micros,
                    std::int64_t unix_ms) {
  TargetMetrics* t = Find(target);
  if (t == nullptr) {
    ++data_.untracked_probes;
    return;
  }
  ++t->probes;
  t->last_probe_unix_ms = unix_ms;
  t->run_done = false;
  if (!reply) return;
  ++t->replies;
  t->last_reply_micros = micros;
  // The first bound at or above the time: a time exactly on a bound
  // belongs to that bucket ("le").
  const auto at =
      std::lower_bound(data_.bounds.begin(), data_.bounds.end(), micros);
  if (at != data_.bounds.end()) ++t->counts[at - data_.bounds.begin()];
  t->sum_seconds += micros / kMicrosPerSecond;
  t->sum_micros += micros % kMicrosPerSecond;
  if (t->sum_micros >= kMicrosPerSecond) {
    t->sum_micros -= kMicrosPerSecond;
    ++t->sum_seconds;
  }
}

void Metrics::RunDone(std::string_view target) {
  if (TargetMetrics* t = Find(target)) t->run_done = true;
}

MetricsSnapshot Metrics::Snapshot() const { return data_; }

}  // namespace report
