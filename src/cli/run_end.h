#ifndef FERROW_CLI_RUN_END_H_
#define FERROW_CLI_RUN_END_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>

namespace cli {

// The done queue and the stop queue: two one-slot queues and a wait that
// takes from whichever holds a value first. Safe to use from any thread;
// no put ever blocks.
class RunEnd {
 public:
  enum class Ended { kDone, kStop };

  // The prober's done notice. Sent once; a second is dropped.
  void PutDone();

  // A stop request; returns false when the slot was taken and the request
  // is dropped.
  bool PutStop(int signal);

  // Blocks until a slot holds a value and takes it. When both hold one, the
  // choice between them is random.
  Ended Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool stop_ = false;
  std::minstd_rand coin_{Seed()};  // for ties, under mu_

  static std::uint_fast32_t Seed();
};

}  // namespace cli

#endif  // FERROW_CLI_RUN_END_H_
