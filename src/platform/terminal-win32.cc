/*
 * Asks the console behind standard output for its width and code page.
 */
#include "platform/terminal.h"

#include <windows.h>

namespace platform {

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    // Both edges are inclusive: Left 0 and Right 79 make 80 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 0;
}

bool Utf8Output() {
  DWORD mode = 0;
  // GetConsoleMode fails on a file or a pipe, so redirected output gives false whatever the code
  // page.
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
         GetConsoleOutputCP() == CP_UTF8;
}

}  // namespace platform
