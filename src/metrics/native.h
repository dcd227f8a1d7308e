#ifndef FERROW_METRICS_NATIVE_H_
#define FERROW_METRICS_NATIVE_H_

#include <cstdint>
#include <vector>

namespace metrics {

// Exponential buckets of the reply times, as the protobuf page sends them:
// each power of two of seconds split into 2^kNativeSchema buckets, bucket i
// holding the times above 2^((i-1)/16) s up to 2^(i/16) s.
//
// Prometheus' histogram_quantile finds the bucket of the rank and
// interpolates linearly inside it, so its figure and the exact
// nearest-rank percentile lie in one bucket: the error is below the
// bucket's width over its lower bound. Schema 3 allows 9.1 %, schema 4
// 4.4 %, inside the 5 % a fleet's dashboards are held to; schema 5 would
// double the buckets a target keeps for no figure anyone reads.
inline constexpr int kNativeSchema = 4;
// Replies are whole microseconds: a reply of 0 us (faster than the clock
// ticks) is the zero bucket's, and any threshold under 1 us keeps every
// other reply out of it. A threshold above zero also marks the histogram
// as an exponential one before its first reply.
inline constexpr double kNativeZeroThreshold = 0x1p-128;

// One bucket seen: its index and its count. Eight bytes: a fleet keeps
// these for every target. A count wraps past 2^32 replies of one target in
// one bucket, 136 years of a probe a second.
struct NativeBucket {
  std::int16_t index = 0;
  std::uint32_t count = 0;
};
static_assert(sizeof(NativeBucket) == 8);

// The bucket of a reply time above zero, in microseconds.
int NativeIndex(std::int64_t micros);

// The buckets of one target's replies since it was first tracked: only
// those seen, by ascending index, and the zero bucket's count.
class NativeHistogram {
 public:
  void Add(std::int64_t micros);
  std::int64_t Zero() const { return zero_; }
  const std::vector<NativeBucket>& Buckets() const { return buckets_; }

 private:
  std::vector<NativeBucket> buckets_;
  std::int64_t zero_ = 0;
};

}  // namespace metrics

#endif  // FERROW_METRICS_NATIVE_H_
