#include "platform/output.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/write_stream.h"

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
// anything else); a stray invalid byte would show as U+FFFD. Returns nothing
// when not written here (empty, or larger than any text the program
// writes), else 0 or the error that stopped it.
std::optional<DWORD> WriteConsoleText(HANDLE h, std::string_view text) {
  if (text.size() > 0x1000000) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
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
                       nullptr)) {
      return GetLastError();
    }
    if (written == 0) return static_cast<DWORD>(ERROR_WRITE_FAULT);
    rest.remove_prefix(written);
  }
  return 0;
}

// WriteFile on the raw handle: no C runtime text mode, so a line feed stays
// a line feed alone. A blocking handle finishes or fails; a partial write
// goes on with the rest. Returns 0 or the error that stopped it. The caller
// holds the output lock.
DWORD WriteAll(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return ERROR_INVALID_HANDLE;
  }
  if (IsConsole(h)) {
    if (const std::optional<DWORD> err = WriteConsoleText(h, text)) {
      return *err;
    }
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk =
        text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr)) {
      // A stop cancels the main thread's blocking read, and may meet a
      // write instead: that write goes on.
      const DWORD err = GetLastError();
      if (err == ERROR_OPERATION_ABORTED) continue;
      EndIfReaderGone();
      return err;
    }
    if (written == 0) {
      // A pipe in no-wait mode that is full: give its reader a moment.
      Sleep(1);
      continue;
    }
    text.remove_prefix(written);
  }
  return 0;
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

long WriteStream(Stream stream, std::string_view text) {
  return static_cast<long>(WriteAll(
      stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, text));
}

}  // namespace platform
