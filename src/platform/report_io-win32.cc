/*
 * Asks the console for its width and code page, and writes text to a file in place, in chunks.
 */
#include "platform/report_io.h"

#include <windows.h>

#include <string>

#include "platform/error_text.h"
#include "platform/wide-win32.h"

namespace platform {

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    // Both edges are inside the window: columns 0 to 79 make 80.
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 0;
}

bool Utf8Output() {
  DWORD mode = 0;
  // The mode query fails when the output is a file or a pipe, so those give false whatever the
  // code page.
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
         GetConsoleOutputCP() == CP_UTF8;
}

bool WriteFileText(const std::string& path, std::string_view text,
                   std::string* error) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = ErrorText(static_cast<long>(GetLastError()));
    return false;
  }
  while (!text.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so a longer text goes out over several rounds, each
    // dropping what was written.
    const DWORD chunk =
        text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) {
      *error = ErrorText(static_cast<long>(GetLastError()));
      CloseHandle(h);
      return false;
    }
    text.remove_prefix(written);
  }
  CloseHandle(h);
  return true;
}

}  // namespace platform
