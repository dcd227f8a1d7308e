#ifndef FERROW_PLATFORM_WATCHDOG_POSIX_H_
#define FERROW_PLATFORM_WATCHDOG_POSIX_H_

#include <cstdint>

// The bound after a stop, for both programs. It holds while every other
// thread is stuck in a write, and takes no signal of its own: SIGALRM may be
// blocked by the caller, or its alarm the caller's.
namespace platform {

// Starts a thread, with every signal blocked so that none is held back on
// it, which waits for ArmWatchdog, then delay_ns on the monotonic clock, and
// then calls end, which must end the process. Call once per process, before
// ArmWatchdog can run. False when the thread could not be started: there is
// no bound then.
bool StartWatchdog(std::int64_t delay_ns, void (*end)());

// Starts the delay; a later call, or one before StartWatchdog, does nothing.
// Async-signal-safe.
void ArmWatchdog();

}  // namespace platform

#endif  // FERROW_PLATFORM_WATCHDOG_POSIX_H_
