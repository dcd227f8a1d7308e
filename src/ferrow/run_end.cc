#include "ferrow/run_end.h"

#include <chrono>

namespace ferrow {

// Some random devices are deterministic (MinGW's), so the clock is mixed
// in; splitmix64 spreads its changing bits over all of the seed.
std::uint_fast32_t RunEnd::Seed() {
  std::uint64_t x =
      std::random_device{}() ^
      static_cast<std::uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count());
  x += 0x9e3779b97f4a7c15;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  x ^= x >> 31;
  return static_cast<std::uint_fast32_t>(x % 2147483646 + 1);
}

void RunEnd::PutDone() {
  if (!done_.exchange(true)) wakeup_.Post();
}

bool RunEnd::PutStop(int /*signal*/) {
  if (stop_.exchange(true)) return false;
  wakeup_.Post();
  return true;
}

RunEnd::Ended RunEnd::Wait() {
  for (;;) {
    wakeup_.Wait();
    const bool done = done_.load();
    const bool stop = stop_.load();
    bool take_stop = stop;
    if (done && stop) {
      if (!seeded_) coin_.seed(Seed());
      seeded_ = true;
      take_stop = std::bernoulli_distribution(0.5)(coin_);
    }
    if (take_stop) {
      stop_.store(false);
      return Ended::kStop;
    }
    if (done) {
      done_.store(false);
      return Ended::kDone;
    }
  }
}

}  // namespace ferrow
