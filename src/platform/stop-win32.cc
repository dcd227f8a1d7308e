#include "platform/stop.h"

#include <atomic>
#include <cstring>

#include "platform/stop-win32.h"

namespace platform {
namespace {

// Set once before the handler can run; the handler may run until the
// process ends, so nothing here is ever freed.
StopSink sink = nullptr;
void* sink_context = nullptr;
StopPolicy policy;
HANDLE summary_written = nullptr;

std::atomic<int> stops{0};
std::atomic<bool> requested{false};
std::atomic<bool> bounded{false};
std::atomic<bool> armed{false};

// The bound is over and the process has not ended: the line goes out
// only if standard error takes it, then the process ends.
VOID CALLBACK EndNow(PVOID /*param*/, BOOLEAN /*fired*/) {
  if (policy.bound_message != nullptr) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), policy.bound_message,
              static_cast<DWORD>(std::strlen(policy.bound_message)), &written,
              nullptr);
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(policy.bound_status));
}

void Arm() {
  if (armed.exchange(true)) return;
  HANDLE timer = nullptr;
  CreateTimerQueueTimer(&timer, nullptr, EndNow, nullptr,
                        static_cast<DWORD>(policy.bound_ns / 1000000), 0,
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
      // Else they fall through to the default handler: nobody would see a
      // summary.
      if (!policy.close_events) return FALSE;
      sig = 15;
      break;
    default:
      return FALSE;
  }
  // The second stop falls through to the default handler, which ends the
  // process.
  if (policy.second_ends && stops.fetch_add(1) > 0) return FALSE;
  requested.store(true);
  // The bound holds even when every other thread is stuck writing.
  if (bounded.load()) Arm();
  if (sink != nullptr) sink(sink_context, sig);
  if (sig == 15 && summary_written != nullptr) {
    WaitForSingleObject(summary_written, kCloseWaitMs);
  }
  return TRUE;
}

void RegisterStop(StopSink deliver, void* context, const StopPolicy& p) {
  sink = deliver;
  sink_context = context;
  policy = p;
  if (policy.bound_at_stop) bounded.store(true);
  if (policy.close_events) {
    summary_written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  SetConsoleCtrlHandler(ConsoleHandler, TRUE);
}

void BoundStops() {
  bounded.store(true);
  if (requested.load()) Arm();
}

void FinalOutputWritten() {
  if (summary_written != nullptr) SetEvent(summary_written);
}

// Console events come on a thread of the system's own, not to this one.
void LeaveSignalsToOthers() {}
void HoldSignalsForThreads() {}
void ReleaseSignalsForThreads() {}

}  // namespace platform
