#include "platform/stop.h"

#include <atomic>

#include "platform/stop-win32.h"

namespace platform {
namespace {

// Set once before the handler can run; the handler may run until the
// process ends, so nothing here is ever freed.
StopSink sink = nullptr;
void* sink_context = nullptr;
HANDLE summary_written = nullptr;

std::atomic<bool> requested{false};
std::atomic<bool> bounded{false};
std::atomic<bool> armed{false};

// The grace time is over and output did not drain.
VOID CALLBACK EndNow(PVOID /*param*/, BOOLEAN /*fired*/) { ExitProcess(0); }

void Arm() {
  if (armed.exchange(true)) return;
  HANDLE timer = nullptr;
  CreateTimerQueueTimer(&timer, nullptr, EndNow, nullptr,
                        static_cast<DWORD>(kStopGraceNs / 1000000), 0,
                        WT_EXECUTEONLYONCE);
}

}  // namespace

// Windows runs the handler on a thread of its own, so it may hand the
// request over directly.
BOOL WINAPI ConsoleHandler(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = 2;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = 15;
      break;
    default:
      return FALSE;
  }
  if (sink != nullptr) sink(sink_context, sig);
  requested.store(true);
  if (bounded.load()) Arm();
  if (sig == 15 && summary_written != nullptr) {
    WaitForSingleObject(summary_written, kCloseWaitMs);
  }
  return TRUE;
}

void RegisterStop(StopSink deliver, void* context) {
  sink = deliver;
  sink_context = context;
  summary_written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(ConsoleHandler, TRUE);
}

void BoundStops() {
  bounded.store(true);
  if (requested.load()) Arm();
}

void SummaryWritten() {
  if (summary_written != nullptr) SetEvent(summary_written);
}

}  // namespace platform
