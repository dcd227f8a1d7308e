#include "platform/output.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/error_text.h"
#include "platform/write_stream.h"

namespace platform {
namespace {

// One lock a stream: a standard error nobody reads must not hold up
// standard output, nor the other way round.
// Never destroyed: a task may still print while the process ends. Made in
// static storage, not on the heap, so that a message saying that memory has
// run out can still be written.
std::mutex& OutputLock(Stream stream) {
  alignas(std::mutex) static unsigned char storage[2][sizeof(std::mutex)];
  static std::mutex* out = new (storage[0]) std::mutex;
  static std::mutex* err = new (storage[1]) std::mutex;
  return stream == Stream::kOut ? *out : *err;
}

}  // namespace

void WriteOut(std::string_view text) {
  const std::lock_guard<std::mutex> lock(OutputLock(Stream::kOut));
  WriteStream(Stream::kOut, text);
}

void WriteErr(std::string_view text) {
  const std::lock_guard<std::mutex> lock(OutputLock(Stream::kErr));
  WriteStream(Stream::kErr, text);
}

void WriteOutWith(std::string_view text, const std::function<void()>& step) {
  const std::lock_guard<std::mutex> lock(OutputLock(Stream::kOut));
  step();
  WriteStream(Stream::kOut, text);
}

void WriteLastOut(const std::function<std::string()>& make) {
  OutputLock(Stream::kOut).lock();  // for good
  WriteStream(Stream::kOut, make());
}

base::Status WriteOutChecked(std::string_view text) {
  const std::lock_guard<std::mutex> lock(OutputLock(Stream::kOut));
  const long err = WriteStream(Stream::kOut, text);
  if (err == 0) return {};
  return base::Status::Io(ErrorText(err));
}

void Exit(int status) { std::exit(status); }

}  // namespace platform
