#include "platform/output.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// Never destroyed: a task may still print while the process ends.
std::mutex& OutputLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// WriteFile on the raw handle: no C runtime text mode, so a line feed stays
// a line feed alone. A blocking handle finishes or fails; a partial write
// goes on with the rest.
void WriteAll(DWORD which, std::string_view text) {
  const std::lock_guard<std::mutex> lock(OutputLock());
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk =
        text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr)) return;
    if (written == 0) {
      // A pipe in no-wait mode that is full: give its reader a moment.
      Sleep(1);
      continue;
    }
    text.remove_prefix(written);
  }
}

}  // namespace

// A handle value the parent left closed could be reused by the first
// socket, and output would go to the target: the null device stands in.
void PrepareStreams() {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                           STD_ERROR_HANDLE};
  for (DWORD which : streams) {
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      DWORD flags = 0;
      if (GetHandleInformation(h, &flags)) continue;
    }
    HANDLE null = CreateFileW(
        L"NUL", which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    SetStdHandle(which, null);
  }
}

void WriteOut(std::string_view text) { WriteAll(STD_OUTPUT_HANDLE, text); }
void WriteErr(std::string_view text) { WriteAll(STD_ERROR_HANDLE, text); }

void EndOutput() { OutputLock().lock(); }

void Exit(int status) { std::exit(status); }

}  // namespace platform
