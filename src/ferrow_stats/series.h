#ifndef FERROW_FERROW_STATS_SERIES_H_
#define FERROW_FERROW_STATS_SERIES_H_

#include <array>
#include <cstdint>
#include <vector>

namespace ferrow_stats {

// The probes in input order, for the sparkline and the SVG, in a bounded
// number of buckets: each bucket covers `span` consecutive probes, and when
// all buckets are full, neighbours are merged in pairs and the span
// doubles. Memory stays the same however long the run.
class Series {
 public:
  static constexpr std::size_t kMostBuckets = 2048;
  // Reply times a bucket keeps to estimate its median; merging two keeps
  // every other one of their sorted union.
  static constexpr std::size_t kSample = 15;

  struct Bucket {
    std::int64_t probes = 0;
    std::int64_t failures = 0;
    bool run_start = false;  // a run other than the first begins here
    std::uint8_t kept = 0;   // valid entries of sample, ascending
    std::array<std::int64_t, kSample> sample{};
  };

  // One probe: a reply time in microseconds, or kFailed (tally.h).
  void Add(std::int64_t micros);
  // The next probe added begins a new run (ignored before the first).
  void MarkRunStart();

  // Accessors take their members' names, as the standard library's do.
  // NOLINTBEGIN(readability-identifier-naming)
  std::int64_t probes() const { return probes_; }
  std::int64_t span() const { return span_; }
  const std::vector<Bucket>& buckets() const { return buckets_; }
  // NOLINTEND(readability-identifier-naming)

  // One column of a picture that shows the series in `most` columns or
  // fewer (no more columns than probes).
  struct Column {
    std::int64_t probes = 0;
    std::int64_t failures = 0;
    std::int64_t median = -1;  // of its reply times; -1 when it has none
    bool run_start = false;
  };
  std::vector<Column> Columns(std::size_t most) const;

 private:
  std::vector<Bucket> buckets_;
  // The last bucket while it fills, as pieces of 2^k probes each, the
  // largest first (like the digits of its count in binary): two pieces of
  // one size merge at once, so every merge weighs its halves alike.
  std::vector<Bucket> pieces_;
  std::int64_t span_ = 1;
  std::int64_t probes_ = 0;
  bool next_starts_run_ = false;
};

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_SERIES_H_
