#ifndef FERROW_PLATFORM_REPORT_IO_H_
#define FERROW_PLATFORM_REPORT_IO_H_

#include <cstddef>
#include <string>
#include <string_view>

// What ferrow-stats needs of the system beyond console output (output.h):
// its input, interrupts, the terminal's width and character set, and a file
// to write. An implementation must never end the process on the first
// interrupt, and must end it at once, as the system's default does, on the
// second.
namespace platform {

// Opens the input: the named file, or standard input when path is empty.
// On failure, error holds a short lower-case reason.
bool OpenInput(const std::string& path, std::string* error);

enum class ReadStatus { kData, kEnd, kInterrupted, kTimedOut, kError };

struct ReadResult {
  ReadStatus status;
  std::size_t size;  // bytes read, for kData
};

// Reads what is there, up to size bytes, waiting for it. With wait_ms < 0
// it waits without limit, but returns kInterrupted as soon as the first
// interrupt arrives (also one that arrived before the call and has not been
// returned yet). With wait_ms >= 0 it waits at most that long and returns
// kTimedOut; interrupts are then not reported again.
ReadResult ReadInput(char* buffer, std::size_t size, int wait_ms);

// From this call on, the first interrupt (Ctrl+C) is reported by ReadInput
// instead of ending the process.
void CatchInterrupt();

// The width of the terminal on standard output in columns; 0 when it is
// not a terminal.
int TerminalColumns();

// Whether the output may use UTF-8 characters (the locale's character set,
// or the console's code page).
bool Utf8Output();

// Writes text to the named file, replacing it.
bool WriteFileText(const std::string& path, std::string_view text,
                   std::string* error);

}  // namespace platform

#endif  // FERROW_PLATFORM_REPORT_IO_H_
