#ifndef FERROW_PLATFORM_SPIN_H_
#define FERROW_PLATFORM_SPIN_H_

#include <cstdint>

// A connection wait that polls without sleeping through a short window, so
// that the answer is seen the moment it arrives instead of one wake-up later.
// Portable arithmetic; the connectors do the waiting.
namespace platform {

// The caller sets the window in nanoseconds after the start of the
// connection call; it is empty when until_ns is not after from_ns. The
// connector reports how long after from_ns its sleep to the window ended
// (a timer wakes late, by more on a busy machine), or -1 when it did not
// sleep into the window. Woken by the answer instead, it reports the time
// until then: the timer would have woken later still.
struct SpinWindow {
  std::int64_t from_ns = 0;
  std::int64_t until_ns = 0;
  std::int64_t late_ns = -1;
};

// One connection wait on the clock of platform/clock.h. deadline 0: none.
struct SpinWait {
  std::int64_t start = 0;
  std::int64_t deadline = 0;
  SpinWindow window;
  bool sleeping_to_window = false;
  // When the polling began and last looked, for the spin trace; -1: never.
  std::int64_t spin_began = -1;
  std::int64_t spin_last = -1;
  bool spin_over = false;
  std::int64_t ready = -1;  // when the socket was found ready, for the trace
};

// How long the wait may block at now before it looks again: sleep until the
// window opens, 0 (look, do not sleep) inside it, then up to the deadline.
// *block_ns < 0 means no limit. False once the deadline has passed.
bool NextWait(SpinWait* wait, std::int64_t now, std::int64_t* block_ns);

// The socket was found ready at now.
void Ready(SpinWait* wait, std::int64_t now);

// How long the wait spent polling, 0 when it never did.
std::int64_t SpunNs(const SpinWait& wait);

// Bench builds write the spin of each connection wait to standard error;
// elsewhere this does nothing.
void TraceSpin(const SpinWait& wait);

}  // namespace platform

#endif  // FERROW_PLATFORM_SPIN_H_
