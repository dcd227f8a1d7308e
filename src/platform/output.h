#ifndef FERROW_PLATFORM_OUTPUT_H_
#define FERROW_PLATFORM_OUTPUT_H_

#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "base/status.h"

// Raw, unbuffered console output. An implementation must:
// - hand each text to the stream in one write call, and after a partial
//   write, an interruption or a stream that is not ready (non-blocking),
//   wait for the stream without spinning and write the rest, so a line is
//   never lost or cut;
// - write one text at a time to a stream across all tasks, so lines never
//   interleave; the two streams do not wait for each other, so a standard
//   error nobody reads does not hold up standard output;
// - translate nothing (a line feed stays a line feed alone) and ignore
//   failures, except in WriteOutChecked.
namespace platform {

// Call first, before anything opens a file or socket: a standard stream
// that is closed is opened on the null device, so that no socket can take
// its place and receive the program's output.
void PrepareStreams();

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

// As WriteOut, with step run under the same lock just before the text goes
// out: a task that reads what step records under this lock (WriteLastOut)
// finds it in agreement with the text written.
void WriteOutWith(std::string_view text, const std::function<void()>& step);

// The last text (the summary): make runs under the standard output lock
// and what it returns is written to standard output. The lock is then kept:
// no text starts on standard output after this call, so the process ends on
// a whole line even while another task still prints. Waits for a text being
// written there to finish.
void WriteLastOut(const std::function<std::string()>& make);

// As WriteOut, for a program whose output errors are errors: a failure ends
// the write and is returned (kIo, "no space left on device"). A reader that
// has gone still ends the process (SIGPIPE on POSIX).
base::Status WriteOutChecked(std::string_view text);

// Ends the process at once with the status.
[[noreturn]] void Exit(int status);

// Runs a program's body and returns its status: memory running out
// anywhere in it ends it with status 1 after out_of_memory, a line that is
// a literal, so that writing it needs none.
template <class Body>
int StatusOf(const Body& body, std::string_view out_of_memory) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    WriteErr(out_of_memory);
    return 1;
  }
}

}  // namespace platform

#endif  // FERROW_PLATFORM_OUTPUT_H_
