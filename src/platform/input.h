#ifndef FERROW_PLATFORM_INPUT_H_
#define FERROW_PLATFORM_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"
#include "platform/stop.h"

// A stream read as it arrives (a file or standard input), and the requests
// that reach its reader through the stop service (stop.h): a stop, after
// which the reader has a grace time for the rest of the input, and on POSIX
// a request for an interim summary.
namespace platform {

// No deadline for a read: it waits as long as it takes.
inline constexpr std::int64_t kNoDeadline = -1;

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

  // From this call on, the stop requests are taken as policy says
  // (RegisterStop) and reported by Read; the first stop once. One Input
  // per process may catch them.
  void CatchStops(const StopPolicy& policy);

  // Reads what is there, up to size bytes, waiting until deadline_ns at
  // most, on the clock of platform/clock.h (kNoDeadline: without limit).
  // A request that arrived before the call and has not been reported yet
  // is reported first.
  ReadResult Read(char* buffer, std::size_t size, std::int64_t deadline_ns);

 private:
  friend OpenedInput OpenInput(const std::string& path);
  Input(std::intptr_t handle, bool owned);
  void Release() noexcept;

  std::intptr_t handle_;       // the file descriptor or HANDLE
  bool owned_;                 // opened here, so closed here
  std::intptr_t events_ = -1;  // where requests are seen; -1 none
};

struct OpenedInput {
  std::optional<Input> input;  // none when it could not be opened
  base::Status status;         // then why (kIo)
  // A regular file, also as standard input: its lines were saved at some
  // time before, not arriving now.
  bool regular_file = false;
};

// The named file, or standard input when path is empty.
OpenedInput OpenInput(const std::string& path);

}  // namespace platform

#endif  // FERROW_PLATFORM_INPUT_H_
