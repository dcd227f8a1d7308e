#include "platform/service_signals.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

// Set once before the handler can run; the handler may run until the
// process ends, so nothing here is ever freed.
std::atomic<unsigned> pending{0};
HANDLE wake = nullptr;
DWORD bound_ms = 0;
std::atomic<bool> armed{false};

VOID CALLBACK EndNow(PVOID /*param*/, BOOLEAN /*fired*/) { ExitProcess(0); }

// Windows runs the handler on a thread of its own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  pending.fetch_or(kStopRequest);
  if (!armed.exchange(true)) {
    HANDLE timer = nullptr;
    CreateTimerQueueTimer(&timer, nullptr, EndNow, nullptr, bound_ms, 0,
                          WT_EXECUTEONLYONCE);
  }
  if (wake != nullptr) SetEvent(wake);
  return TRUE;
}

}  // namespace

bool CatchServiceRequests(std::int64_t bound_ns) {
  const std::int64_t ms = bound_ns / 1000000;
  bound_ms = ms > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(ms);
  wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return true;
}

unsigned WaitServiceRequests(int timeout_ms) {
  if (pending.load() == 0 && wake != nullptr && timeout_ms != 0) {
    WaitForSingleObject(
        wake, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
  }
  return pending.exchange(0);
}

}  // namespace platform
