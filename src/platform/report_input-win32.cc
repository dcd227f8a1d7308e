#include "platform/report_input.h"

#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/error_text.h"

namespace platform {
namespace {

// What the console handler needs, as it takes no argument. Made once and
// never freed: the handler runs on a thread of the system's own, at any
// time.
struct Console {
  HANDLE event = nullptr;        // set by the first stop, until reported
  HANDLE main_thread = nullptr;  // whose blocking read a stop cancels
  std::atomic<int> stops{0};
};
std::atomic<Console*> console{nullptr};

constexpr char kLateMessage[] =
    "ferrow-stats: the output is blocked after the stop, ending\n";

VOID CALLBACK OnLate(PVOID, BOOLEAN) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kLateMessage,
            sizeof kLateMessage - 1, &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 1);
}

// Ctrl+C and Ctrl+Break are stops; the first is kept, the second falls
// through to the default handler, which ends the process. Closing the
// console, logging off and shutting down fall through too: nobody would
// see a summary.
BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  Console* c = console.load();
  if (c == nullptr || c->stops.fetch_add(1) > 0) return FALSE;
  // The bound holds even when the main thread is stuck writing.
  HANDLE timer = nullptr;
  CreateTimerQueueTimer(&timer, nullptr, OnLate, nullptr, kStopBoundMs, 0,
                        WT_EXECUTEONLYONCE);
  SetEvent(c->event);
  CancelSynchronousIo(c->main_thread);
  return TRUE;
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Reports a stop once: the event is cleared as it is reported.
bool TakeStop(std::intptr_t events) {
  if (events == -1) return false;
  HANDLE event = AsHandle(events);
  if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) return false;
  ResetEvent(event);
  return true;
}

ReadResult Finished(DWORD err) {
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
    return {ReadStatus::kEnd, 0};
  }
  return {ReadStatus::kError, 0};
}

ReadResult ReadNow(HANDLE input, std::intptr_t events, char* buffer,
                   DWORD size) {
  for (;;) {
    DWORD got = 0;
    if (ReadFile(input, buffer, size, &got, nullptr)) {
      if (got == 0) return {ReadStatus::kEnd, 0};
      return {ReadStatus::kData, got};
    }
    const DWORD err = GetLastError();
    if (err != ERROR_OPERATION_ABORTED) return Finished(err);
    if (TakeStop(events)) return {ReadStatus::kStop, 0};
    // A stop's cancel that came after the stop was reported: read again.
  }
}

}  // namespace

Input::Input(std::intptr_t handle, bool owned)
    : handle_(handle), owned_(owned) {}

Input::Input(Input&& other) noexcept
    : handle_(other.handle_), owned_(other.owned_), events_(other.events_) {
  other.owned_ = false;
  other.events_ = -1;
}

Input& Input::operator=(Input&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    owned_ = std::exchange(other.owned_, false);
    events_ = std::exchange(other.events_, -1);
  }
  return *this;
}

Input::~Input() { Release(); }

void Input::Release() noexcept {
  if (owned_) CloseHandle(AsHandle(handle_));
  owned_ = false;
  // The event stays: the console handler may still set it.
}

OpenedInput OpenInput(const std::string& path) {
  if (path.empty()) {
    return {
        Input(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE)),
              false),
        ""};
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return {std::nullopt, ErrorText(static_cast<long>(GetLastError()))};
  return {Input(reinterpret_cast<std::intptr_t>(h), true), ""};
}

void Input::CatchSignals() {
  auto* c = new Console;
  c->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                  &c->main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  events_ = reinterpret_cast<std::intptr_t>(c->event);
  console.store(c);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

ReadResult Input::Read(char* buffer, std::size_t size, int wait_ms) {
  HANDLE input = AsHandle(handle_);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    return {ReadStatus::kEnd, 0};
  }
  if (TakeStop(events_)) return {ReadStatus::kStop, 0};
  const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  // An anonymous pipe has no waitable read: look at it until the deadline.
  if (wait_ms < 0 || GetFileType(input) != FILE_TYPE_PIPE) {
    return ReadNow(input, events_, buffer, want);
  }
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait_ms);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
      return Finished(GetLastError());
    }
    if (available > 0) {
      return ReadNow(input, events_, buffer,
                     available < want ? available : want);
    }
    if (GetTickCount64() >= deadline) return {ReadStatus::kTimedOut, 0};
    Sleep(10);
  }
}

}  // namespace platform
