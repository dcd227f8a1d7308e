#include "platform/stop.h"

#include "platform/stop-win32.h"

namespace platform {
namespace {

// Set once and never freed: the handler may run until the process ends.
std::function<void(int)>* deliver_to = nullptr;
HANDLE summary_written = nullptr;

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
  if (deliver_to != nullptr) (*deliver_to)(sig);
  if (sig == 15 && summary_written != nullptr) {
    WaitForSingleObject(summary_written, kCloseWaitMs);
  }
  return TRUE;
}

void RegisterStop(std::function<void(int)> deliver) {
  deliver_to = new std::function<void(int)>(std::move(deliver));
  summary_written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(ConsoleHandler, TRUE);
}

void SummaryWritten() {
  if (summary_written != nullptr) SetEvent(summary_written);
}

}  // namespace platform
