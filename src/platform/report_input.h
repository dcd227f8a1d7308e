#ifndef FERROW_PLATFORM_REPORT_INPUT_H_
#define FERROW_PLATFORM_REPORT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// ferrow-stats' input and the signals that reach a reader of it: a stop
// (Ctrl+C, and on POSIX SIGTERM and SIGHUP), after which the reader has a
// grace time for the rest of the input, and on POSIX a request for an
// interim summary (SIGUSR1, SIGQUIT).
namespace platform {

// From the first stop on, the process ends within this time even when it
// is blocked (an output nobody reads): it writes one line to standard error,
// only if that takes it at once, and ends with status 1. No signal is used
// for it (SIGALRM keeps its default effect). A reader's grace time must be
// shorter.
inline constexpr int kStopBoundMs = 6000;

// Called first on a thread of the program's own that writes: the signals
// above go to the other threads. A thread stuck in a write could hold back
// a signal it got, where a runtime defers handlers (ThreadSanitizer).
void LeaveSignalsToOthers();

enum class ReadStatus {
  kData,      // bytes were read
  kEnd,       // the input has ended
  kStop,      // the first stop arrived
  kInterim,   // an interim summary was asked for
  kTimedOut,  // nothing arrived within the wait
  kError,     // reading failed
};

struct ReadResult {
  ReadStatus status;
  std::size_t size;  // bytes read, for kData
};

struct OpenedInput;

// An open input: a file, or standard input. Move-only; a file it opened is
// closed with it.
class Input {
 public:
  Input(Input&& other) noexcept;
  Input& operator=(Input&&) = delete;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // From this call on, the signals above are reported by Read instead of
  // having their default effect. A signal ignored when the program started
  // stays ignored. The first stop is caught once: a second stop of any kind
  // meets the default and ends the process at once. One Input per process
  // may catch signals.
  void CatchSignals();

  // Reads what is there, up to size bytes, waiting at most wait_ms (< 0:
  // without limit). A signal that arrived before the call and has not been
  // reported yet is reported first.
  ReadResult Read(char* buffer, std::size_t size, int wait_ms);

 private:
  friend OpenedInput OpenInput(const std::string& path);
  Input(std::intptr_t handle, bool owned);
  void Release() noexcept;

  std::intptr_t handle_;       // the file descriptor or HANDLE
  bool owned_;                 // opened here, so closed here
  std::intptr_t events_ = -1;  // where signals are seen; -1 none
};

struct OpenedInput {
  std::optional<Input> input;  // none when it could not be opened
  std::string error;           // then a short lower-case reason
  // A regular file, also as standard input: its lines were saved at some
  // time before, not arriving now.
  bool regular_file = false;
};

// The named file, or standard input when path is empty.
OpenedInput OpenInput(const std::string& path);

}  // namespace platform

#endif  // FERROW_PLATFORM_REPORT_INPUT_H_
