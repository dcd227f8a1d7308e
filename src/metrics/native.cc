#include "metrics/native.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace metrics {
namespace {

constexpr int kPerPowerOfTwo = 1 << kNativeSchema;

// The bounds of the buckets within [0.5, 1): 2^(i/16 - 1). A time's
// mantissa in that range falls in the first bucket whose bound is at or
// above it, so that an exact power of two is the top of its bucket.
const std::array<double, kPerPowerOfTwo>& Bounds() {
  static const std::array<double, kPerPowerOfTwo> bounds = [] {
    std::array<double, kPerPowerOfTwo> b{};
    for (int i = 0; i < kPerPowerOfTwo; ++i) {
      b[static_cast<std::size_t>(i)] =
          std::exp2(static_cast<double>(i) / kPerPowerOfTwo - 1);
    }
    return b;
  }();
  return bounds;
}

}  // namespace

int NativeIndex(std::int64_t micros) {
  // Divided rather than multiplied by 1e-6: a time that is a power of two
  // of seconds stays exactly one.
  int exponent = 0;
  const double fraction =
      std::frexp(static_cast<double>(micros) / 1e6, &exponent);
  const auto& bounds = Bounds();
  const auto at = std::lower_bound(bounds.begin(), bounds.end(), fraction);
  return static_cast<int>(at - bounds.begin()) +
         (exponent - 1) * kPerPowerOfTwo;
}

void NativeHistogram::Add(std::int64_t micros) {
  if (micros <= 0) {
    ++zero_;
    return;
  }
  // From 1 us (index -318) to the largest time (below 2^44 s, index 704):
  // an int16 holds every index.
  const auto index = static_cast<std::int16_t>(NativeIndex(micros));
  const auto at = std::lower_bound(
      buckets_.begin(), buckets_.end(), index,
      [](const NativeBucket& b, std::int16_t i) { return b.index < i; });
  if (at != buckets_.end() && at->index == index) {
    ++at->count;
  } else {
    // A few places more at a time, not twice as many: a new bucket is rare
    // once a target's times are known, and a fleet keeps every target's.
    if (buckets_.size() == buckets_.capacity()) {
      const auto offset = at - buckets_.begin();
      buckets_.reserve(buckets_.size() + 4);
      buckets_.insert(buckets_.begin() + offset, NativeBucket{index, 1});
      return;
    }
    buckets_.insert(at, NativeBucket{index, 1});
  }
}

}  // namespace metrics
