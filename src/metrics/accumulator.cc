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
  if (const std::uint32_t at = index_.Find(data_.targets, target);
      at != Index::kNone) {
    return at;
  }
  if (target.size() > kLongestTarget) return -1;
  const std::string label = strings::ValidUtf8(target);
  if (label != target) {
    if (const std::uint32_t at = index_.Find(data_.targets, label);
        at != Index::kNone) {
      return at;
    }
  }
  return -1;
}

std::ptrdiff_t Metrics::Find(std::string_view target, std::size_t extra_bytes) {
  if (const std::uint32_t at = index_.Find(data_.targets, target);
      at != Index::kNone) {
    return at;
  }
  if (target.size() > kLongestTarget) return -1;
  // The label must be UTF-8; targets that differ only in invalid bytes
  // share one set of series, so that no label set appears twice. Only the
  // repaired form is kept as a key, so such lines cannot grow the index.
  std::string label = strings::ValidUtf8(target);
  if (label != target) {
    if (const std::uint32_t at = index_.Find(data_.targets, label);
        at != Index::kNone) {
      return at;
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
  TargetMetrics fresh;
  fresh.counts.assign(data_.bounds.size(), 0);
  data_.targets.emplace_back(std::move(label), std::move(fresh));
  windows_.emplace_back().label_bytes = static_cast<std::uint32_t>(bytes);
  index_.Add(data_.targets, static_cast<std::uint32_t>(at));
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
  Ring& r = w.replies;
  while (r.Count() > 0 && (r.Count() > keep ||
                           (expires && r.FirstMs() <= latest_ms_ - window))) {
    r.Pop();
    w.changed = true;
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
    // A gap past the window leaves none of the replies before it there.
    if (w.replies.Count() > 0 &&
        latest_ms_ - data_.window_ms > w.replies.LastMs()) {
      w.replies.Clear();
    }
    w.replies.Push(latest_ms_, micros);
    w.changed = true;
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
  w.label_bytes = static_cast<std::uint32_t>(name + extra_labels.size());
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
  index_.Erase(data_.targets, name);
  name_bytes_ -= windows_[at].label_bytes;
  // Its memory goes now; its place once half the places are empty.
  name = std::string();
  t = TargetMetrics();
  windows_[at] = Window();
  windows_[at].removed = true;
  ++removed_;
  if (removed_ > Live()) Compact();
}

void Metrics::Compact() {
  std::size_t to = 0;
  for (std::size_t from = 0; from < windows_.size(); ++from) {
    if (windows_[from].removed) continue;
    if (to != from) {
      data_.targets[to] = std::move(data_.targets[from]);
      windows_[to] = std::move(windows_[from]);
    }
    ++to;
  }
  data_.targets.resize(to);
  windows_.resize(to);
  removed_ = 0;
  index_.Rebuild(data_.targets, windows_);
}

MetricsSnapshot Metrics::Snapshot(const std::function<void()>& between) const {
  MetricsSnapshot s;
  s.bounds = data_.bounds;
  s.most_targets = data_.most_targets;
  s.most_name_bytes = data_.most_name_bytes;
  s.window_ms = data_.window_ms;
  s.targets.reserve(Live());
  if (!data_.bounds.empty()) {
    s.arena = std::make_shared<std::pmr::monotonic_buffer_resource>(
        Live() * data_.bounds.size() * sizeof(std::int64_t) + 64);
  }
  std::size_t keep = Share();
  // By place, not by reference: between() may add targets (a probe line
  // of a new one), which moves them.
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    if (between && i > 0 && i % kChunk == 0) {
      between();
      keep = Share();
    }
    Window& w = windows_[i];
    if (w.removed) continue;
    Trim(w, keep);
    // Only a window that changed is worked out again: a scrape of targets
    // that are idle, or a second scraper, costs a copy of the figures.
    if (w.changed) Quantiles(w);
    auto& [name, t] = s.targets.emplace_back();
    name = data_.targets[i].first;
    if (s.arena) {
      // Counts that allocate from the arena; an assignment keeps that.
      std::destroy_at(&t.counts);
      std::construct_at(&t.counts, ArenaAllocator<std::int64_t>(s.arena.get()));
    }
    t = data_.targets[i].second;
    t.window_replies = w.replies.Count();
    t.window_p50 = w.p50;
    t.window_p90 = w.p90;
    t.window_p99 = w.p99;
  }
  s.untracked_probes = data_.untracked_probes;
  return s;
}

void Metrics::Quantiles(Window& w) const {
  w.changed = false;
  if (w.replies.Count() == 0) return;
  // One buffer for every window, kept: no second copy of each window.
  std::vector<std::int64_t>& v = times_;
  w.replies.Times(v);
  const auto n = static_cast<std::int64_t>(v.size());
  // Each rank's element in turn, each search in what lies above the one
  // before: the nearest-rank percentiles in linear time.
  auto from = v.begin();
  for (auto [percent, value] :
       {std::pair{50, &w.p50}, std::pair{90, &w.p90}, std::pair{99, &w.p99}}) {
    const auto nth = v.begin() + (NearestRankOf(n, percent) - 1);
    std::nth_element(from, nth, v.end());
    *value = *nth;
    from = nth;
  }
}

namespace {

// A change of gap as a varint: small either side of zero.
std::uint64_t ZigZag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^
         (v < 0 ? ~std::uint64_t{0} : std::uint64_t{0});
}
std::int64_t UnZigZag(std::uint64_t v) {
  return static_cast<std::int64_t>((v >> 1) ^ (0 - (v & 1)));
}

// The most a reply takes: two varints of 64 bits.
constexpr std::uint32_t kMostEntryBytes = 20;

}  // namespace

void Metrics::Ring::Put(std::uint64_t v) {
  std::uint32_t at = head_ + used_;
  if (at >= capacity_) at -= capacity_;
  for (;;) {
    const auto low = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;
    bytes_[at] = v != 0 ? static_cast<std::uint8_t>(low | 0x80) : low;
    ++used_;
    if (++at == capacity_) at = 0;
    if (v == 0) return;
  }
}

std::uint64_t Metrics::Ring::Get(std::uint32_t& at) const {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = bytes_[at];
    if (++at == capacity_) at = 0;
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

void Metrics::Ring::Resize(std::uint32_t capacity) {
  auto fresh = std::make_unique<std::uint8_t[]>(capacity);
  const std::uint32_t tail = std::min(used_, capacity_ - head_);
  if (used_ > 0) {
    std::copy_n(bytes_.get() + head_, tail, fresh.get());
    std::copy_n(bytes_.get(), used_ - tail, fresh.get() + tail);
  }
  bytes_ = std::move(fresh);
  capacity_ = capacity;
  head_ = 0;
}

void Metrics::Ring::Push(std::int64_t ms, std::int64_t micros) {
  // A sixteenth more than needed: a steady window seldom moves its bytes,
  // and wastes little.
  if (capacity_ - used_ < kMostEntryBytes) {
    const std::uint32_t need = used_ + kMostEntryBytes;
    Resize(need + need / 16 + 16);
  }
  const std::int64_t gap = count_ == 0 ? 0 : ms - last_ms_;
  if (count_ == 0) {
    first_ms_ = ms;
    first_gap_ = 0;
  }
  // Probes on a schedule come at a steady pace: the change of the gap
  // takes a byte where the gap would take two or three.
  Put(ZigZag(gap - last_gap_));
  Put(static_cast<std::uint64_t>(micros));
  last_ms_ = ms;
  last_gap_ = gap;
  ++count_;
}

void Metrics::Ring::Pop() {
  std::uint32_t at = head_;
  (void)Get(at);  // the oldest's change of gap, known as first_gap_
  (void)Get(at);
  used_ -= (at >= head_ ? at - head_ : at + capacity_ - head_);
  head_ = at;
  if (--count_ == 0) {
    Clear();
    return;
  }
  // The next one's arrival, from its gap.
  std::uint32_t next = head_;
  first_gap_ += UnZigZag(Get(next));
  first_ms_ += first_gap_;
  // Room well past what it holds (the pace slowed):
  // give it back.
  if (capacity_ > used_ + used_ / 8 + 2 * kMostEntryBytes + 16) {
    Resize(used_ + used_ / 16 + kMostEntryBytes + 16);
  }
}

void Metrics::Ring::Clear() {
  bytes_.reset();
  capacity_ = head_ = used_ = count_ = 0;
  first_gap_ = last_gap_ = 0;
}

void Metrics::Ring::Times(std::vector<std::int64_t>& out) const {
  out.clear();
  std::uint32_t at = head_;
  for (std::uint32_t i = 0; i < count_; ++i) {
    (void)Get(at);
    out.push_back(static_cast<std::int64_t>(Get(at)));
  }
}

std::uint32_t Metrics::Index::Find(
    const std::vector<std::pair<std::string, TargetMetrics>>& targets,
    std::string_view name) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(name)&mask;;
       i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    if (at == kNone) return kNone;
    if (at != kErased && targets[at].first == name) return at;
  }
}

void Metrics::Index::Add(
    const std::vector<std::pair<std::string, TargetMetrics>>& targets,
    std::uint32_t at) {
  // At most half full, erased slots included, so that searches stay short.
  if (2 * (live_ + erased_ + 1) > slots_.size()) Grow(targets, live_ + 1);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = std::hash<std::string_view>{}(targets[at].first) & mask;
  while (slots_[i] != kNone && slots_[i] != kErased) i = (i + 1) & mask;
  if (slots_[i] == kErased) --erased_;
  slots_[i] = at;
  ++live_;
}

void Metrics::Index::Erase(
    const std::vector<std::pair<std::string, TargetMetrics>>& targets,
    std::string_view name) {
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(name)&mask;;
       i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    if (at == kNone) return;
    if (at != kErased && targets[at].first == name) {
      slots_[i] = kErased;
      --live_;
      ++erased_;
      return;
    }
  }
}

void Metrics::Index::Grow(
    const std::vector<std::pair<std::string, TargetMetrics>>& targets,
    std::size_t live) {
  std::size_t size = 16;
  while (size < 3 * live) size *= 2;
  std::vector<std::uint32_t> old(size, kNone);
  old.swap(slots_);
  live_ = erased_ = 0;
  for (const std::uint32_t at : old) {
    if (at != kNone && at != kErased) Add(targets, at);
  }
}

void Metrics::Index::Rebuild(
    const std::vector<std::pair<std::string, TargetMetrics>>& targets,
    const std::vector<Window>& windows) {
  std::size_t size = 16;
  while (size < 3 * windows.size()) size *= 2;
  slots_.assign(size, kNone);
  live_ = erased_ = 0;
  for (std::size_t at = 0; at < windows.size(); ++at) {
    if (!windows[at].removed) Add(targets, static_cast<std::uint32_t>(at));
  }
}

}  // namespace metrics
