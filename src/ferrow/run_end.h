#ifndef FERROW_FERROW_RUN_END_H_
#define FERROW_FERROW_RUN_END_H_

#include <atomic>
#include <cstdint>
#include <random>

#include "platform/wakeup.h"

namespace ferrow {

// The done queue and the stop queue: two one-slot queues and a wait that
// takes from whichever holds a value first. The puts are lock-free and
// async-signal-safe, so a signal handler may make them; no put ever
// blocks. Only one thread waits.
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
  // Each put that fills a slot posts once, so every post has its value.
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  platform::Wakeup wakeup_;
  // For ties; only the waiter uses it. Seeded at the first tie, since a
  // random device can cost more than the rest of a short run's start.
  std::minstd_rand coin_;
  bool seeded_ = false;

  static std::uint_fast32_t Seed();
};

}  // namespace ferrow

#endif  // FERROW_FERROW_RUN_END_H_
