#ifndef FERROW_METRICS_ACCUMULATOR_H_
#define FERROW_METRICS_ACCUMULATOR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "metrics/buckets.h"
#include "metrics/native.h"
#include "probe/reason.h"

namespace metrics {

// Why a probe failed, as the label "reason" of ferrow_failures_total
// names it on an exporter's page: probe::Reason's texts, in its order.
inline constexpr std::size_t kReasonCount = probe::kReasonCount;
inline constexpr std::size_t kOtherReason = probe::kOther;
inline constexpr std::array<std::string_view, kReasonCount> kReasons = [] {
  std::array<std::string_view, kReasonCount> texts{};
  for (std::size_t i = 0; i < kReasonCount; ++i) {
    texts[i] = probe::ReasonText(static_cast<probe::Reason>(i));
  }
  return texts;
}();

// Allocates from a snapshot's arena, or from the heap without one. What an
// arena gave goes with the arena, so freeing it never touches the arena:
// a snapshot's counts may outlive it by an assignment's moment.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;
  // A copy of a container is on the heap.
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;

  ArenaAllocator() = default;
  explicit ArenaAllocator(std::pmr::memory_resource* arena) : arena_(arena) {}
  template <class U>
  // NOLINTNEXTLINE(google-explicit-constructor): as allocators convert
  ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.Arena()) {}

  // The names the standard library calls.
  // NOLINTBEGIN(readability-identifier-naming)
  T* allocate(std::size_t n) {
    if (arena_ != nullptr) {
      return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (arena_ == nullptr) std::allocator<T>().deallocate(p, n);
  }
  ArenaAllocator select_on_container_copy_construction() const { return {}; }
  // NOLINTEND(readability-identifier-naming)
  std::pmr::memory_resource* Arena() const { return arena_; }
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena_ == other.Arena();
  }

 private:
  std::pmr::memory_resource* arena_ = nullptr;
};

using Counts = std::vector<std::int64_t, ArenaAllocator<std::int64_t>>;

// What has been seen of one target.
struct TargetMetrics {
  std::int64_t probes = 0;
  std::int64_t replies = 0;
  // Replies per bucket, not cumulative: counts[i] holds the replies above
  // bound i-1 and at most bound i; replies above the last bound are only
  // in `replies`. A snapshot's are in its arena.
  Counts counts;
  // Every reply in exponential buckets too, for the protobuf page.
  NativeHistogram native;
  // The sum of the reply times, kept in whole seconds and the
  // microseconds beyond them so that it never rounds and never overflows.
  std::int64_t sum_seconds = 0;
  std::int64_t sum_micros = 0;          // 0 to 999999
  std::int64_t last_reply_micros = -1;  // -1: no reply yet
  std::int64_t last_probe_unix_ms = 0;
  bool run_done = false;  // the latest run of this target reached its end
  // Failures by reason (kReasons); a probe line's failure has none to
  // tell and counts as "other".
  std::array<std::int64_t, kReasonCount> failures{};
  // SYNs sent again in the probes' handshakes, replies and failures.
  std::int64_t syn_retransmits = 0;
  // More labels for every series of the target, rendered and escaped,
  // each with its comma first: `,env="prod",team="web"`.
  std::string labels;
  // An exporter's: the address the target is probed at, as text ("" while
  // there is none), and for a name, its failed lookups and how long the
  // latest took (-1: none yet).
  std::string address;
  bool named = false;
  std::int64_t lookup_failures = 0;
  std::int64_t lookup_ns = -1;
  // The nearest-rank percentiles of the replies in the window, exactly as
  // the text report computes them; valid when window_replies > 0.
  std::int64_t window_replies = 0;
  std::int64_t window_p50 = 0, window_p90 = 0, window_p99 = 0;
};

// A copy of everything the renderers need, taken at one moment.
struct MetricsSnapshot {
  // Where a snapshot's counts are, all in a few blocks rather than one
  // allocation a target, which the C library would keep once freed (none
  // for the live figures, nor for copies of a snapshot).
  std::shared_ptr<std::pmr::monotonic_buffer_resource> arena;
  std::vector<std::int64_t> bounds;
  // Targets in the order they were first seen.
  std::vector<std::pair<std::string, TargetMetrics>> targets;
  std::int64_t untracked_probes = 0;
  std::size_t most_targets = 0;
  std::size_t most_name_bytes = 0;
  std::int64_t window_ms = 0;
};

// What bounds the memory and the page. The defaults are what ferrow-stats
// uses; tests make them small.
struct MetricsLimits {
  // Beyond this many targets, probe lines are only counted in
  // ferrow_untracked_probes_total, so hostile input cannot grow the output
  // without end.
  std::size_t most_targets = 1000;
  // The same once the target labels, as the page writes them (escaped),
  // would pass this many bytes together: with most_targets, it bounds the
  // page (doc/ferrow-stats.1 gives the largest). A tracked target's extra
  // labels count in it too.
  std::size_t most_name_bytes = std::size_t{64} * 1024;
  // Replies kept for the window: per target, and for all targets together
  // (each target then keeps at most its share, all / targets). Past them
  // the oldest reply of the target goes first, so that the window is the
  // latest replies within its span. A reply takes 3 to 5 bytes as a rule
  // (at a steady pace, under a second of time).
  std::size_t most_window_replies = 100'000;
  std::size_t all_window_replies = 1'000'000;
};

// The metrics of the probe lines read so far, or of the probes a program
// made itself. Not thread-safe: the reader feeds it, and a server renders
// copies made by Snapshot() (shared.h; the renderers are in exposition.h).
class Metrics {
 public:
  static constexpr std::size_t kMostTargets = MetricsLimits{}.most_targets;
  // A longer target is no HOST:PORT ferrow prints (a name has at most 253
  // bytes) and is counted as untracked too, so no label grows past this.
  static constexpr std::size_t kLongestTarget = 300;

  // window_ms: the span of ferrow_reply_window_seconds, up to the arrival
  // of the latest probe line (not the clock: a saved file read at once
  // gives its own last span).
  explicit Metrics(std::vector<std::int64_t> bounds = DefaultBuckets(),
                   std::int64_t window_ms = kDefaultWindowMs,
                   MetricsLimits limits = {});

  // One probe line: its target as the line prints it, whether it was a
  // reply, the reply time in microseconds, the arrival time in milliseconds
  // since the Unix epoch.
  void Probe(std::string_view target, bool reply, std::int64_t micros,
             std::int64_t unix_ms);
  // ferrow's summary for the run of this target. A later probe of the same
  // target begins a new run, and run_done goes back to 0.
  void RunDone(std::string_view target);

  // A program that probes by itself tracks its targets first, each with
  // the extra labels of its series (TargetMetrics::labels), so that they
  // show at 0 before their first probe. Tracking a tracked target again
  // gives it those labels and keeps its counts. False when the target is
  // past the limits (then only its probes are counted, as untracked).
  // named: a name the program looks up (its lookup series are shown).
  bool Track(std::string_view target, std::string extra_labels,
             bool named = false);
  // Drops a target with every figure of it; tracked again, it starts at 0.
  void Remove(std::string_view target);
  // One probe of a tracked target: a reply, or a failure with its reason
  // (an index into kReasons; past them, "other"). A target not tracked, or
  // removed meanwhile, is counted as untracked only: a probe that ends
  // after its target left must not bring its series back. syn_retransmits:
  // the SYNs the probe sent again.
  void Reply(std::string_view target, std::int64_t micros, std::int64_t unix_ms,
             std::int64_t syn_retransmits = 0);
  void Failure(std::string_view target, std::size_t reason,
               std::int64_t unix_ms, std::int64_t syn_retransmits = 0);

  // The address a tracked target is probed at, as text; and one lookup of
  // a named one, found or not, and how long it took. Not tracked: nothing.
  void Address(std::string_view target, std::string address);
  void Looked(std::string_view target, bool ok, std::int64_t took_ns);
  // A tracked target's figures, or nothing.
  const TargetMetrics* Of(std::string_view target) const;

  // Also drops the replies that left the window and works out the
  // quantiles of each window that changed since the last snapshot (its
  // internal state changes, as with Probe: the caller's lock covers both).
  MetricsSnapshot Snapshot() const { return Snapshot({}); }
  // The same, calling between() after every kChunk targets copied. It may
  // change these metrics by any call but Track and Remove (SharedMetrics
  // hands them the reports that came meanwhile): each target is copied
  // from one moment, a target's figures before or after such a change.
  static constexpr std::size_t kChunk = 256;
  MetricsSnapshot Snapshot(const std::function<void()>& between) const;

 private:
  // A target's replies in the window, oldest first, packed in a ring of
  // bytes grown and shrunk by need: each reply is how much its gap (the
  // milliseconds since the one before) differs from the gap before it, a
  // zigzag varint, and its time in microseconds, a varint. The window
  // stays exact in 3 to 5 bytes a reply as a rule.
  class Ring {
   public:
    std::uint32_t Count() const { return count_; }
    std::int64_t FirstMs() const { return first_ms_; }
    std::int64_t LastMs() const { return last_ms_; }
    // Arrivals never go back; a gap past the window has emptied it first.
    void Push(std::int64_t ms, std::int64_t micros);
    void Pop();
    void Clear();
    // Every reply's time, oldest first.
    void Times(std::vector<std::int64_t>& out) const;

   private:
    void Put(std::uint64_t v);
    std::uint64_t Get(std::uint32_t& at) const;
    void Resize(std::uint32_t capacity);

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint32_t capacity_ = 0;
    std::uint32_t head_ = 0;  // the oldest reply's first byte
    std::uint32_t used_ = 0;
    std::uint32_t count_ = 0;
    // The oldest's arrival and the gap before it, the newest's the same.
    std::int64_t first_ms_ = 0;
    std::int64_t first_gap_ = 0;
    std::int64_t last_ms_ = 0;
    std::int64_t last_gap_ = 0;
  };

  struct Window {
    Ring replies;
    // The quantiles as last worked out, valid unless changed.
    std::int64_t p50 = 0, p90 = 0, p99 = 0;
    // What the target's labels take of the name budget.
    std::uint32_t label_bytes = 0;
    bool changed = false;
    // A removed target keeps its place, empty, until the places are
    // compacted: removing many targets one by one stays linear.
    bool removed = false;
  };

  // The index of the target in data_.targets, or -1 when it is untracked;
  // Find adds a new one (its extra labels taking extra_bytes) when the
  // limits leave room, Lookup never does.
  std::ptrdiff_t Find(std::string_view target, std::size_t extra_bytes = 0);
  std::ptrdiff_t Lookup(std::string_view target) const;
  // A probe of a tracked target arrived: moves the window's end and gives
  // the target's place, or counts it as untracked and gives -1.
  std::ptrdiff_t Arrived(std::string_view target, std::int64_t unix_ms);
  void Count(std::size_t at, bool reply, std::size_t reason,
             std::int64_t micros, std::int64_t unix_ms);
  // Drops the places of removed targets.
  void Compact();
  std::size_t Live() const { return windows_.size() - removed_; }
  // Drops the replies that left the window or pass the target's share.
  void Trim(Window& w, std::size_t keep) const;
  // Works out the quantiles of a window that changed.
  void Quantiles(Window& w) const;
  std::size_t Share() const;

  MetricsSnapshot data_;
  MetricsLimits limits_;
  std::size_t name_bytes_ = 0;
  // Each target's place in data_.targets, hashed by its name (every line
  // looks its target up, and ordered keys that share long prefixes compare
  // slowly): open addressing, the name held once, in data_.targets.
  class Index {
   public:
    static constexpr std::uint32_t kNone = 0xffffffff;
    // The place of name, or kNone.
    std::uint32_t Find(
        const std::vector<std::pair<std::string, TargetMetrics>>& targets,
        std::string_view name) const;
    void Add(const std::vector<std::pair<std::string, TargetMetrics>>& targets,
             std::uint32_t at);
    void Erase(
        const std::vector<std::pair<std::string, TargetMetrics>>& targets,
        std::string_view name);
    // Every live place again, after they moved.
    void Rebuild(
        const std::vector<std::pair<std::string, TargetMetrics>>& targets,
        const std::vector<Window>& windows);

   private:
    static constexpr std::uint32_t kErased = 0xfffffffe;
    void Grow(const std::vector<std::pair<std::string, TargetMetrics>>& targets,
              std::size_t live);
    std::vector<std::uint32_t> slots_;
    std::size_t live_ = 0;
    std::size_t erased_ = 0;
  };
  Index index_;
  // The latest arrival: every window ends there.
  std::int64_t latest_ms_ = 0;
  // Each target's window, in the order of data_.targets.
  mutable std::vector<Window> windows_;
  // The times of the window being worked out, kept between snapshots.
  mutable std::vector<std::int64_t> times_;
  std::size_t removed_ = 0;  // places of removed targets in both
};

}  // namespace metrics

#endif  // FERROW_METRICS_ACCUMULATOR_H_
