#include "platform/output.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/error_text.h"
#include "platform/write_stream.h"

namespace platform {
namespace {

// Never destroyed: a task may still print while the process ends. Made in
// static storage, not on the heap, so that a message saying that memory has
// run out can still be written.
std::mutex& OutputLock() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* lock = new (storage) std::mutex;
  return *lock;
}

}  // namespace

void WriteOut(std::string_view text) {
  const std::lock_guard<std::mutex> lock(OutputLock());
  WriteStream(Stream::kOut, text);
}

void WriteErr(std::string_view text) {
  const std::lock_guard<std::mutex> lock(OutputLock());
  WriteStream(Stream::kErr, text);
}

void WriteOutWith(std::string_view text, const std::function<void()>& step) {
  const std::lock_guard<std::mutex> lock(OutputLock());
  step();
  WriteStream(Stream::kOut, text);
}

void WriteLastOut(const std::function<std::string()>& make) {
  OutputLock().lock();  // for good
  WriteStream(Stream::kOut, make());
}

WriteResult WriteOutChecked(std::string_view text) {
  const std::lock_guard<std::mutex> lock(OutputLock());
  const long err = WriteStream(Stream::kOut, text);
  if (err == 0) return {};
  return {false, ErrorText(err)};
}

void Exit(int status) { std::exit(status); }

}  // namespace platform
