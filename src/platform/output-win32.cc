#include "platform/output.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

// The status a run ends with when its reader has gone, the number a POSIX
// shell shows for the same end.
constexpr UINT kReaderGoneStatus = 141;

// A console shows bytes in its output code page, which is seldom UTF-8;
// given UTF-16 it shows the text itself. Pipes and files want the bytes.
bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

// A pipe whose reader has gone fails every write from now on: end at once,
// as SIGPIPE does elsewhere, instead of probing for nobody. No atexit
// handler or static destructor runs, so none races the other thread.
void EndIfReaderGone() {
  const DWORD error = GetLastError();
  // Which of these comes depends on the kind of pipe (and, under wine, on
  // the emulation): all three say nobody reads any more.
  if (error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA &&
      error != ERROR_PIPE_NOT_CONNECTED) {
    return;
  }
  TerminateProcess(GetCurrentProcess(), kReaderGoneStatus);
  ExitProcess(kReaderGoneStatus);
}

// The text is UTF-8 (the arguments came in as UTF-16 and the quoting escapes
// anything else); a stray invalid byte would show as U+FFFD. False: not
// written here (empty, or larger than any text the program writes).
bool WriteConsoleText(HANDLE h, std::string_view text) {
  if (text.size() > 0x1000000) return false;
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // Older consoles take at most about 64 KiB a call; a pair of surrogates
    // stays in one piece.
    std::size_t chunk = rest.size() > 8192 ? 8192 : rest.size();
    if (chunk < rest.size() && IS_HIGH_SURROGATE(rest[chunk - 1])) --chunk;
    DWORD written = 0;
    if (!WriteConsoleW(h, rest.data(), static_cast<DWORD>(chunk), &written,
                       nullptr) ||
        written == 0) {
      return true;
    }
    rest.remove_prefix(written);
  }
  return true;
}

// WriteFile on the raw handle: no C runtime text mode, so a line feed stays
// a line feed alone.
void WriteAll(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (IsConsole(h) && WriteConsoleText(h, text)) return;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk =
        text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr)) {
      EndIfReaderGone();
      return;
    }
    if (written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

void WriteOut(std::string_view text) { WriteAll(STD_OUTPUT_HANDLE, text); }
void WriteErr(std::string_view text) { WriteAll(STD_ERROR_HANDLE, text); }

void Exit(int status) { std::exit(status); }

}  // namespace platform
