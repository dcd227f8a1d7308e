#ifndef FERROW_REPORT_METRICS_H_
#define FERROW_REPORT_METRICS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// Histogram bounds of ferrow_reply_seconds in microseconds, ascending: the
// reply times are whole microseconds, so a bound in microseconds decides
// every comparison exactly.
std::vector<std::int64_t> DefaultBuckets();

// Parses a --buckets value: seconds as plain decimals separated by commas,
// such as "0.001,0.01,0.1", each above zero, at most six decimals (a
// microsecond), strictly ascending, at most kMostBuckets of them. On a
// fault, returns false with the message in *error.
inline constexpr std::size_t kMostBuckets = 64;
bool ParseBuckets(std::string_view text, std::vector<std::int64_t>* out,
                  std::string* error);

// s with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);

// What has been seen of one target.
struct TargetMetrics {
  std::int64_t probes = 0;
  std::int64_t replies = 0;
  // Replies per bucket, not cumulative: counts[i] holds the replies above
  // bound i-1 and at most bound i; replies above the last bound are only
  // in `replies`.
  std::vector<std::int64_t> counts;
  // The sum of the reply times, kept in whole seconds and the
  // microseconds beyond them so that it never rounds and never overflows.
  std::int64_t sum_seconds = 0;
  std::int64_t sum_micros = 0;          // 0 to 999999
  std::int64_t last_reply_micros = -1;  // -1: no reply yet
  std::int64_t last_probe_unix_ms = 0;
  bool run_done = false;  // the latest run of this target reached its end
};

// A copy of everything the renderers need, taken at one moment.
struct MetricsSnapshot {
  std::vector<std::int64_t> bounds;
  // Targets in the order they were first seen.
  std::vector<std::pair<std::string, TargetMetrics>> targets;
  std::int64_t untracked_probes = 0;
  std::size_t most_targets = 0;
};

// The metrics of the probe lines read so far. Not thread-safe: the reader
// feeds it, and a server renders copies made by Snapshot()
// (shared_metrics.h; the renderers are in exposition.h).
class Metrics {
 public:
  // Beyond this many targets, probe lines are only counted in
  // ferrow_untracked_probes_total, so hostile input cannot grow the output
  // without end.
  static constexpr std::size_t kMostTargets = 1000;
  // A longer target is no HOST:PORT ferrow prints (a name has at most 253
  // bytes) and is counted as untracked too, so no label grows past this.
  static constexpr std::size_t kLongestTarget = 300;

  explicit Metrics(std::vector<std::int64_t> bounds = DefaultBuckets(),
                   std::size_t most_targets = kMostTargets);

  // One probe line: its target as the line prints it, whether it was a
  // reply, the reply time in microseconds, the arrival time in milliseconds
  // since the Unix epoch.
  void Probe(std::string_view target, bool reply, std::int64_t micros,
             std::int64_t unix_ms);
  // ferrow's summary for the run of this target. A later probe of the same
  // target begins a new run, and run_done goes back to 0.
  void RunDone(std::string_view target);

  MetricsSnapshot Snapshot() const;

 private:
  TargetMetrics* Find(std::string_view target);

  MetricsSnapshot data_;
  // Each target's place in data_.targets.
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace report

#endif  // FERROW_REPORT_METRICS_H_
