#ifndef FERROW_PLATFORM_STOP_WIN32_H_
#define FERROW_PLATFORM_STOP_WIN32_H_

#include <windows.h>

namespace platform {

// The console control handler, exposed for tests: Ctrl+C and Ctrl+Break are
// delivered as interrupt (2); with the policy's close_events, closing the
// console, logging off and shutting down as termination (15), after which
// it waits, up to kCloseWaitMs, for FinalOutputWritten, since the process ends
// when it returns.
BOOL WINAPI ConsoleHandler(DWORD event);

// Windows allows 5 s after a close event, and less at shutdown; stay within.
constexpr DWORD kCloseWaitMs = 4500;

}  // namespace platform

#endif  // FERROW_PLATFORM_STOP_WIN32_H_
