#include "cli/run_end.h"

#include <chrono>

namespace cli {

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
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_) return;
    done_ = true;
  }
  cv_.notify_all();
}

bool RunEnd::PutStop(int /*signal*/) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return false;
    stop_ = true;
  }
  cv_.notify_all();
  return true;
}

RunEnd::Ended RunEnd::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return done_ || stop_; });
  bool take_stop = stop_;
  if (done_ && stop_) {
    take_stop = std::bernoulli_distribution(0.5)(coin_);
  }
  if (take_stop) {
    stop_ = false;
    return Ended::kStop;
  }
  done_ = false;
  return Ended::kDone;
}

}  // namespace cli
