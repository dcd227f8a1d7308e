#ifndef FERROW_METRICS_ACCUMULATOR_H_
#define FERROW_METRICS_ACCUMULATOR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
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

// What has been seen of one target.
struct TargetMetrics {
  std::int64_t probes = 0;
  std::int64_t replies = 0;
  // Replies per bucket, not cumulative: counts[i] holds the replies above
  // bound i-1 and at most bound i; replies above the last bound are only
  // in `replies`.
  std::vector<std::int64_t> counts;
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
  // A window that changed since its percentiles were last worked out: its
  // reply times, for Metrics::Complete, and the change they show; fresh
  // once Complete has worked them out.
  std::vector<std::int64_t> window_pending;
  std::uint64_t window_generation = 0;
  bool window_fresh = false;
};

// A copy of everything the renderers need, taken at one moment.
struct MetricsSnapshot {
  std::vector<std::int64_t> bounds;
  // Targets in the order they were first seen.
  std::vector<std::pair<std::string, TargetMetrics>> targets;
  std::int64_t untracked_probes = 0;
  std::size_t most_targets = 0;
  std::size_t most_name_bytes = 0;
  std::int64_t window_ms = 0;
  // Raised by every removal of a target, so that Remember knows the
  // targets still stand where they stood in the copy.
  std::uint64_t layout = 0;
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
  // latest replies within its span. 16 bytes each.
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
  MetricsSnapshot Snapshot() const;

  // Snapshot() in three steps, so that a shared copy holds its lock only
  // for the copies: Copy leaves the percentiles of changed windows to
  // Complete (no lock needed), and Remember keeps them for later copies of
  // windows that have not changed again since.
  MetricsSnapshot Copy() const;
  static void Complete(MetricsSnapshot& s);
  void Remember(const MetricsSnapshot& s) const;

 private:
  struct Window {
    std::deque<std::pair<std::int64_t, std::int64_t>> replies;  // ms, us
    // The quantiles as last worked out.
    std::int64_t p50 = 0, p90 = 0, p99 = 0;
    // Raised by every change; the percentiles are of `worked_out`.
    std::uint64_t generation = 0;
    std::uint64_t worked_out = 0;
    // What the target's labels take of the name budget.
    std::size_t label_bytes = 0;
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
  std::size_t Share() const;

  MetricsSnapshot data_;
  MetricsLimits limits_;
  std::size_t name_bytes_ = 0;
  // Each target's place in data_.targets. Hashed: every line looks its
  // target up, and ordered keys that share long prefixes compare slowly.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  // The latest arrival: every window ends there.
  std::int64_t latest_ms_ = 0;
  // Each target's window, in the order of data_.targets.
  mutable std::vector<Window> windows_;
  std::size_t removed_ = 0;  // places of removed targets in both
};

}  // namespace metrics

#endif  // FERROW_METRICS_ACCUMULATOR_H_
