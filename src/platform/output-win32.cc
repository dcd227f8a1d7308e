#include "platform/output.h"

#include <windows.h>

#include <cstdlib>

namespace platform {
namespace {

// WriteFile on the raw handle: no C runtime text mode, so a line feed stays
// a line feed alone.
void WriteAll(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk =
        text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace

void WriteOut(std::string_view text) { WriteAll(STD_OUTPUT_HANDLE, text); }
void WriteErr(std::string_view text) { WriteAll(STD_ERROR_HANDLE, text); }

void Exit(int status) { std::exit(status); }

}  // namespace platform
