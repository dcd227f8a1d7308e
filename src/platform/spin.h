#ifndef FERROW_PLATFORM_SPIN_H_
#define FERROW_PLATFORM_SPIN_H_

#include <cstdint>

// A connection wait that polls without sleeping through a short window, so
// that the answer is seen the moment it arrives instead of one wake-up later.
// Portable arithmetic; the connectors do the waiting.
namespace platform {

// In nanoseconds after the start of the connection call; empty when until_ns
// is not after from_ns.
struct SpinWindow {
  std::int64_t from_ns = 0;
  std::int64_t until_ns = 0;
};

// One connection wait on the clock of platform/clock.h. deadline 0: none.
// late_ns tells how long after the window opened the sleep to it ended (a
// timer wakes late, by more on a busy machine), or -1 when the wait did not
// sleep into the window. Woken by the answer instead, it is the time until
// then: the timer would have woken later still.
struct SpinWait {
  std::int64_t start = 0;
  std::int64_t deadline = 0;
  SpinWindow window;
  std::int64_t late_ns = -1;
  bool sleeping_to_window = false;
};

// How long the wait may block at now before it looks again: sleep until the
// window opens, 0 (look, do not sleep) inside it, then up to the deadline.
// *block_ns < 0 means no limit. False once the deadline has passed.
bool NextWait(SpinWait* wait, std::int64_t now, std::int64_t* block_ns);

// The socket was found ready at now.
void Ready(SpinWait* wait, std::int64_t now);

}  // namespace platform

#endif  // FERROW_PLATFORM_SPIN_H_
