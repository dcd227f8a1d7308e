#include "platform/output.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {
namespace {

// Never destroyed: a task may still print while the process ends.
std::mutex& OutputLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Blocks until fd takes data again; false when it never will.
bool WaitWritable(int fd) {
  pollfd pfd{fd, POLLOUT, 0};
  for (;;) {
    const int n = ::poll(&pfd, 1, -1);
    if (n > 0) return (pfd.revents & POLLNVAL) == 0;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The caller holds the output lock.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The caller's stream is non-blocking; its flags are not ours to
      // change, since other processes share the open file.
      if (!WaitWritable(fd)) return;
    } else if (errno != EINTR) {
      return;
    }
  }
}

}  // namespace

void PrepareStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, the lower ones being open.
    const int null =
        ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      // Without a stand-in the first socket would become this stream.
      ::_exit(1);
    }
  }
}

void WriteOut(std::string_view text) {
  const std::lock_guard<std::mutex> lock(OutputLock());
  WriteAll(STDOUT_FILENO, text);
}
void WriteErr(std::string_view text) {
  const std::lock_guard<std::mutex> lock(OutputLock());
  WriteAll(STDERR_FILENO, text);
}

void WriteOutWith(std::string_view text, const std::function<void()>& step) {
  const std::lock_guard<std::mutex> lock(OutputLock());
  step();
  WriteAll(STDOUT_FILENO, text);
}

void WriteLastOut(const std::function<std::string()>& make) {
  OutputLock().lock();  // for good
  WriteAll(STDOUT_FILENO, make());
}

void Exit(int status) { std::exit(status); }

}  // namespace platform
