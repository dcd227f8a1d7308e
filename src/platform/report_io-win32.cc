#include "platform/report_io.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE interrupt_event = nullptr;
HANDLE main_thread = nullptr;
std::atomic<int> interrupts{0};
bool interrupt_reported = false;

std::string Reason(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such file or directory";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    default:
      return "error " + std::to_string(err);
  }
}

// Runs on a thread of the system's own. The first Ctrl+C is kept and wakes
// a read that blocks; the second falls through to the default handler,
// which ends the process.
BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  if (interrupts.fetch_add(1) > 0) return FALSE;
  SetEvent(interrupt_event);
  CancelSynchronousIo(main_thread);
  return TRUE;
}

bool InterruptPending() {
  return !interrupt_reported && interrupt_event != nullptr &&
         WaitForSingleObject(interrupt_event, 0) == WAIT_OBJECT_0;
}

ReadResult Finished(DWORD err) {
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
    return {ReadStatus::kEnd, 0};
  }
  return {ReadStatus::kError, 0};
}

ReadResult ReadNow(char* buffer, DWORD size) {
  DWORD got = 0;
  if (!ReadFile(input, buffer, size, &got, nullptr)) {
    const DWORD err = GetLastError();
    if (err == ERROR_OPERATION_ABORTED && InterruptPending()) {
      interrupt_reported = true;
      return {ReadStatus::kInterrupted, 0};
    }
    return Finished(err);
  }
  if (got == 0) return {ReadStatus::kEnd, 0};
  return {ReadStatus::kData, got};
}

}  // namespace

bool OpenInput(const std::string& path, std::string* error) {
  if (path.empty()) {
    input = GetStdHandle(STD_INPUT_HANDLE);
    return true;
  }
  input = CreateFileA(path.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (input == INVALID_HANDLE_VALUE) {
    *error = Reason(GetLastError());
    return false;
  }
  return true;
}

void CatchInterrupt() {
  interrupt_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                  &main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

ReadResult ReadInput(char* buffer, std::size_t size, int wait_ms) {
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    return {ReadStatus::kEnd, 0};
  }
  const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
  if (wait_ms < 0) {
    if (InterruptPending()) {
      interrupt_reported = true;
      return {ReadStatus::kInterrupted, 0};
    }
    return ReadNow(buffer, want);
  }
  // An anonymous pipe has no waitable read: look at it until the deadline.
  if (GetFileType(input) != FILE_TYPE_PIPE) return ReadNow(buffer, want);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait_ms);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
      return Finished(GetLastError());
    }
    if (available > 0) {
      return ReadNow(buffer, available < want ? available : want);
    }
    if (GetTickCount64() >= deadline) return {ReadStatus::kTimedOut, 0};
    Sleep(10);
  }
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 0;
}

bool Utf8Output() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
         GetConsoleOutputCP() == CP_UTF8;
}

bool WriteFileText(const std::string& path, std::string_view text,
                   std::string* error) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = Reason(GetLastError());
    return false;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk =
        text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) {
      *error = Reason(GetLastError());
      CloseHandle(h);
      return false;
    }
    text.remove_prefix(written);
  }
  CloseHandle(h);
  return true;
}

}  // namespace platform
