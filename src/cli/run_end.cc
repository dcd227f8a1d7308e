#include "cli/run_end.h"

#include <chrono>

namespace cli {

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
    // A coin from the clock's low bit is random enough for a tie.
    take_stop =
        (std::chrono::steady_clock::now().time_since_epoch().count() & 1) != 0;
  }
  if (take_stop) {
    stop_ = false;
    return Ended::kStop;
  }
  done_ = false;
  return Ended::kDone;
}

}  // namespace cli
