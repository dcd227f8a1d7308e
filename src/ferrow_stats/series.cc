#include "ferrow_stats/series.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace ferrow_stats {
namespace {

using Bucket = Series::Bucket;
constexpr std::size_t kSample = Series::kSample;
// Probes a piece gathers before it merges with others; no more than
// kSample, so an open piece keeps all its reply times.
constexpr std::int64_t kUnit = 8;

// Merges b, the probes that follow a's, into a. Their reply times together
// while they fit, else every other one of their sorted union, so the
// median of what is kept stays near the median of both; `odd` picks which
// half, for callers to alternate and not lean one way.
void Merge(Bucket& a, const Bucket& b, bool odd) {
  std::array<std::int64_t, 2 * kSample> all;
  const auto end =
      std::merge(a.sample.begin(), a.sample.begin() + a.kept, b.sample.begin(),
                 b.sample.begin() + b.kept, all.begin());
  const auto n = static_cast<std::size_t>(end - all.begin());
  a.kept = 0;
  for (std::size_t i = n <= kSample ? 0
                       : odd        ? 1
                                    : 0;
       i < n; i += n <= kSample ? 1 : 2) {
    a.sample[a.kept++] = all[i];
  }
  a.probes += b.probes;
  a.failures += b.failures;
  a.run_start = a.run_start || b.run_start;
}

// A reply time with the number of replies it stands for.
using Weighted = std::pair<std::int64_t, double>;

void Collect(const Bucket& b, std::vector<Weighted>& out) {
  if (b.kept == 0) return;
  const double weight = static_cast<double>(b.probes - b.failures) / b.kept;
  for (std::size_t i = 0; i < b.kept; ++i)
    out.emplace_back(b.sample[i], weight);
}

// The reply time at fraction q of the total weight: the nearest rank when
// every weight is one. `sorted` is ascending and not empty.
std::int64_t Quantile(const std::vector<Weighted>& sorted, double total,
                      double q) {
  double sum = 0;
  for (const Weighted& w : sorted) {
    sum += w.second;
    if (sum >= total * q) return w.first;
  }
  return sorted.back().first;
}

}  // namespace

void Series::Add(std::int64_t micros) {
  if (buckets_.empty() || buckets_.back().probes == span_) {
    if (buckets_.size() == kMostBuckets) {
      for (std::size_t i = 0; i < kMostBuckets / 2; ++i) {
        Bucket merged = buckets_[2 * i];
        Merge(merged, buckets_[2 * i + 1], (i & 1) != 0);
        buckets_[i] = merged;
      }
      buckets_.resize(kMostBuckets / 2);
      span_ *= 2;
    }
    buckets_.emplace_back();
  }
  ++probes_;
  Bucket& last = buckets_.back();
  ++last.probes;
  if (micros < 0) ++last.failures;
  if (next_starts_run_) last.run_start = true;
  next_starts_run_ = false;

  // The newest probes gather in an open piece, exactly, until there are
  // `unit` of them; only then does it join the others, which saves most
  // of the merging.
  const std::int64_t unit = std::min<std::int64_t>(kUnit, span_);
  if (pieces_.empty() || pieces_.back().probes >= unit) pieces_.emplace_back();
  Bucket& open = pieces_.back();
  ++open.probes;
  if (micros < 0) {
    ++open.failures;
  } else {
    std::size_t i = open.kept++;
    for (; i > 0 && open.sample[i - 1] > micros; --i) {
      open.sample[i] = open.sample[i - 1];
    }
    open.sample[i] = micros;
  }
  if (open.probes == unit) {
    while (pieces_.size() > 1 &&
           pieces_.back().probes == pieces_[pieces_.size() - 2].probes) {
      Bucket& top = pieces_.back();
      Merge(
          pieces_[pieces_.size() - 2], top,
          (std::countr_zero(static_cast<std::uint64_t>(top.probes)) & 1) != 0);
      pieces_.pop_back();
    }
  }
  const bool run_start = last.run_start;
  if (pieces_.size() == 1) {
    // One piece holds the whole bucket so far.
    last = pieces_.front();
    last.run_start = run_start;
    if (last.probes == span_) pieces_.clear();
    return;
  }
  // Folding the pieces costs more than adding a probe: do it after every
  // sixteenth of the probes so far, so what the bucket shows leaves out no
  // more than that.
  const auto count = static_cast<std::uint64_t>(last.probes);
  const std::uint64_t step =
      std::max<std::uint64_t>(1, std::bit_floor(count) / 16);
  if (count % step != 0) return;
  std::vector<Weighted> all;
  bool exact = true;
  for (const Bucket& p : pieces_) {
    Collect(p, all);
    exact = exact && p.kept == p.probes - p.failures;
  }
  std::sort(all.begin(), all.end());
  last.kept = 0;
  if (exact && all.size() <= kSample) {
    for (const Weighted& w : all) last.sample[last.kept++] = w.first;
    return;
  }
  double total = 0;
  for (const Weighted& w : all) total += w.second;
  for (std::size_t i = 0; i < kSample; ++i) {
    last.sample[last.kept++] =
        Quantile(all, total, (static_cast<double>(i) + 0.5) / kSample);
  }
}

void Series::MarkRunStart() {
  if (probes_ > 0) next_starts_run_ = true;
}

std::vector<Series::Column> Series::Columns(std::size_t most) const {
  const std::size_t n = buckets_.size();
  const std::size_t count = std::min(n, most);
  std::vector<Column> columns(count);
  std::vector<Weighted> all;
  for (std::size_t j = 0; j < count; ++j) {
    Column& c = columns[j];
    all.clear();
    for (std::size_t i = j * n / count; i < (j + 1) * n / count; ++i) {
      const Bucket& b = buckets_[i];
      c.probes += b.probes;
      c.failures += b.failures;
      c.run_start = c.run_start || b.run_start;
      Collect(b, all);
    }
    if (all.empty()) continue;
    std::sort(all.begin(), all.end());
    double total = 0;
    for (const Weighted& w : all) total += w.second;
    c.median = Quantile(all, total, 0.5);
  }
  return columns;
}

}  // namespace ferrow_stats
