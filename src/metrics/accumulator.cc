#include "metrics/accumulator.h"

#include <algorithm>
#include <limits>
#include <string>

#include "metrics/percentile.h"
#include "strings/utf8.h"

namespace metrics {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

}  // namespace

Metrics::Metrics(std::vector<std::int64_t> bounds, std::int64_t window_ms,
                 MetricsLimits limits)
    : limits_(limits) {
  data_.bounds = std::move(bounds);
  data_.most_targets = limits.most_targets;
  data_.most_name_bytes = limits.most_name_bytes;
  data_.window_ms = window_ms;
}

std::ptrdiff_t Metrics::Lookup(std::string_view target) const {
  if (const auto it = index_.find(target); it != index_.end()) {
    return static_cast<std::ptrdiff_t>(it->second);
  }
  if (target.size() > kLongestTarget) return -1;
  const std::string label = strings::ValidUtf8(target);
  if (label != target) {
    if (const auto it = index_.find(label); it != index_.end()) {
      return static_cast<std::ptrdiff_t>(it->second);
    }
  }
  return -1;
}

std::ptrdiff_t Metrics::Find(std::string_view target, std::size_t extra_bytes) {
  if (const auto it = index_.find(target); it != index_.end()) {
    return static_cast<std::ptrdiff_t>(it->second);
  }
  if (target.size() > kLongestTarget) return -1;
  // The label must be UTF-8; targets that differ only in invalid bytes
  // share one set of series, so that no label set appears twice. Only the
  // repaired form is kept as a key, so such lines cannot grow the index.
  std::string label = strings::ValidUtf8(target);
  if (label != target) {
    if (const auto it = index_.find(label); it != index_.end()) {
      return static_cast<std::ptrdiff_t>(it->second);
    }
  }
  // The bytes the label takes on the page, escapes included.
  std::size_t bytes = label.size();
  for (const char c : label) bytes += c == '\\' || c == '"' || c == '\n';
  if (Live() >= limits_.most_targets ||
      extra_bytes > limits_.most_name_bytes - name_bytes_ ||
      bytes > limits_.most_name_bytes - name_bytes_ - extra_bytes) {
    return -1;
  }
  bytes += extra_bytes;
  name_bytes_ += bytes;
  const std::size_t at = data_.targets.size();
  index_.emplace(label, at);
  TargetMetrics fresh;
  fresh.counts.assign(data_.bounds.size(), 0);
  data_.targets.emplace_back(std::move(label), std::move(fresh));
  windows_.emplace_back().label_bytes = bytes;
  return static_cast<std::ptrdiff_t>(at);
}

std::size_t Metrics::Share() const {
  const std::size_t targets = std::max<std::size_t>(1, Live());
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
  Count(static_cast<std::size_t>(at), reply, kOtherReason, micros, unix_ms);
}

void Metrics::Reply(std::string_view target, std::int64_t micros,
                    std::int64_t unix_ms, std::int64_t syn_retransmits) {
  const std::ptrdiff_t at = Arrived(target, unix_ms);
  if (at < 0) return;
  const auto i = static_cast<std::size_t>(at);
  Count(i, true, 0, micros, unix_ms);
  data_.targets[i].second.syn_retransmits += syn_retransmits;
}

void Metrics::Failure(std::string_view target, std::size_t reason,
                      std::int64_t unix_ms, std::int64_t syn_retransmits) {
  const std::ptrdiff_t at = Arrived(target, unix_ms);
  if (at < 0) return;
  const auto i = static_cast<std::size_t>(at);
  Count(i, false, std::min(reason, kOtherReason), 0, unix_ms);
  data_.targets[i].second.syn_retransmits += syn_retransmits;
}

std::ptrdiff_t Metrics::Arrived(std::string_view target, std::int64_t unix_ms) {
  latest_ms_ = std::max(latest_ms_, unix_ms);
  const std::ptrdiff_t at = Lookup(target);
  if (at < 0) ++data_.untracked_probes;
  return at;
}

void Metrics::Count(std::size_t at, bool reply, std::size_t reason,
                    std::int64_t micros, std::int64_t unix_ms) {
  TargetMetrics* t = &data_.targets[at].second;
  Window& w = windows_[at];
  ++t->probes;
  t->last_probe_unix_ms = unix_ms;
  t->run_done = false;
  if (reply) {
    w.replies.emplace_back(latest_ms_, micros);
    ++w.generation;
  }
  Trim(w, Share());
  if (!reply) {
    ++t->failures[reason];
    return;
  }
  ++t->replies;
  t->last_reply_micros = micros;
  t->native.Add(micros);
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

bool Metrics::Track(std::string_view target, std::string extra_labels,
                    bool named) {
  const std::ptrdiff_t found = Lookup(target);
  if (found < 0) {
    const std::ptrdiff_t at = Find(target, extra_labels.size());
    if (at < 0) return false;
    TargetMetrics& t = data_.targets[static_cast<std::size_t>(at)].second;
    t.labels = std::move(extra_labels);
    t.named = named;
    return true;
  }
  const auto at = static_cast<std::size_t>(found);
  TargetMetrics& t = data_.targets[at].second;
  t.named = named;
  Window& w = windows_[at];
  const std::size_t name = w.label_bytes - t.labels.size();
  const std::size_t others = name_bytes_ - w.label_bytes;
  if (extra_labels.size() > limits_.most_name_bytes - others - name) {
    return false;
  }
  w.label_bytes = name + extra_labels.size();
  name_bytes_ = others + w.label_bytes;
  t.labels = std::move(extra_labels);
  return true;
}

void Metrics::Address(std::string_view target, std::string address) {
  const std::ptrdiff_t at = Lookup(target);
  if (at < 0) return;
  // An address is at most 39 bytes of text: no budget to keep.
  data_.targets[static_cast<std::size_t>(at)].second.address =
      std::move(address);
}

void Metrics::Looked(std::string_view target, bool ok, std::int64_t took_ns) {
  const std::ptrdiff_t at = Lookup(target);
  if (at < 0) return;
  TargetMetrics& t = data_.targets[static_cast<std::size_t>(at)].second;
  t.lookup_ns = took_ns < 0 ? 0 : took_ns;
  if (!ok) ++t.lookup_failures;
}

const TargetMetrics* Metrics::Of(std::string_view target) const {
  const std::ptrdiff_t at = Lookup(target);
  if (at < 0) return nullptr;
  return &data_.targets[static_cast<std::size_t>(at)].second;
}

void Metrics::Remove(std::string_view target) {
  const std::ptrdiff_t found = Lookup(target);
  if (found < 0) return;
  const auto at = static_cast<std::size_t>(found);
  auto& [name, t] = data_.targets[at];
  index_.erase(index_.find(name));
  name_bytes_ -= windows_[at].label_bytes;
  // Its memory goes now; its place once half the places are empty.
  name = std::string();
  t = TargetMetrics();
  windows_[at] = Window();
  windows_[at].removed = true;
  ++removed_;
  ++data_.layout;
  if (removed_ > Live()) Compact();
}

void Metrics::Compact() {
  std::size_t to = 0;
  for (std::size_t from = 0; from < windows_.size(); ++from) {
    if (windows_[from].removed) continue;
    if (to != from) {
      data_.targets[to] = std::move(data_.targets[from]);
      windows_[to] = std::move(windows_[from]);
      index_.find(data_.targets[to].first)->second = to;
    }
    ++to;
  }
  data_.targets.resize(to);
  windows_.resize(to);
  removed_ = 0;
}

MetricsSnapshot Metrics::Snapshot() const {
  MetricsSnapshot s = Copy();
  Complete(s);
  Remember(s);
  return s;
}

MetricsSnapshot Metrics::Copy() const {
  MetricsSnapshot s;
  s.bounds = data_.bounds;
  s.untracked_probes = data_.untracked_probes;
  s.most_targets = data_.most_targets;
  s.most_name_bytes = data_.most_name_bytes;
  s.window_ms = data_.window_ms;
  s.layout = data_.layout;
  s.targets.reserve(Live());
  const std::size_t keep = Share();
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    Window& w = windows_[i];
    if (w.removed) continue;
    Trim(w, keep);
    TargetMetrics& t = s.targets.emplace_back(data_.targets[i]).second;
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
  // A removal since the copy moved the targets: what was worked out is
  // left to the next copy.
  if (s.layout != data_.layout) return;
  std::size_t i = 0;
  for (Window& w : windows_) {
    if (w.removed) continue;
    if (i == s.targets.size()) break;
    const TargetMetrics& t = s.targets[i++].second;
    if (!t.window_fresh || t.window_generation != w.generation) {
      continue;
    }
    w.p50 = t.window_p50;
    w.p90 = t.window_p90;
    w.p99 = t.window_p99;
    w.worked_out = w.generation;
  }
}

}  // namespace metrics
