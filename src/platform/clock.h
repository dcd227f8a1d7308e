#ifndef FERROW_PLATFORM_CLOCK_H_
#define FERROW_PLATFORM_CLOCK_H_

#include <chrono>
#include <cstdint>
#include <thread>

// The standard library's steady clock and sleep serve every platform.
namespace platform {

// Nanoseconds since some fixed point in time. Only useful for computing
// deltas of time.
inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds since 1970-01-01 UTC, for time stamps.
inline std::int64_t UnixNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline void SleepNs(std::int64_t ns) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

}  // namespace platform

#endif  // FERROW_PLATFORM_CLOCK_H_
