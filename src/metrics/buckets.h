#ifndef FERROW_METRICS_BUCKETS_H_
#define FERROW_METRICS_BUCKETS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace metrics {

// Histogram bounds of ferrow_reply_seconds in microseconds, ascending: the
// reply times are whole microseconds, so a bound in microseconds decides
// every comparison exactly. At most kMostDefaultBuckets of them.
inline constexpr std::size_t kMostDefaultBuckets = 60;
std::vector<std::int64_t> DefaultBuckets();
// The bounds for a fleet, where every reply counts (a handshake inside a
// data centre takes well under 0.5 ms) and every bound is a series per
// target: 41 of them, from 50 us to 10 s.
std::vector<std::int64_t> FleetBuckets();

// The span of ferrow_reply_window_seconds by default, and the spans
// --window takes.
inline constexpr std::int64_t kDefaultWindowMs = std::int64_t{5} * 60 * 1000;
inline constexpr std::int64_t kShortestWindowMs = 1000;
inline constexpr std::int64_t kLongestWindowMs =
    std::int64_t{24} * 60 * 60 * 1000;

// Parses a --buckets value: seconds as plain decimals separated by commas,
// such as "0.001,0.01,0.1", each above zero, at most six decimals (a
// microsecond), strictly ascending, at most kMostBuckets of them. On a
// fault, returns an invalid Status with the message.
inline constexpr std::size_t kMostBuckets = 64;
base::Result<std::vector<std::int64_t>> ParseBuckets(std::string_view text);

}  // namespace metrics

#endif  // FERROW_METRICS_BUCKETS_H_
