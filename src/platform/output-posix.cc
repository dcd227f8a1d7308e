#include "platform/output.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/write_stream.h"

namespace platform {
namespace {

// Blocks until fd takes data again; 0, or the error why it never will.
int WaitWritable(int fd) {
  pollfd pfd{fd, POLLOUT, 0};
  for (;;) {
    const int n = ::poll(&pfd, 1, -1);
    if (n > 0) return (pfd.revents & POLLNVAL) == 0 ? 0 : EBADF;
    if (n < 0 && errno != EINTR) return errno;
  }
}

// The whole text, or up to the error that stopped it: returns 0 or that
// errno. The caller holds the stream's lock.
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The caller's stream is non-blocking; its flags are not ours to
      // change, since other processes share the open file.
      if (const int err = WaitWritable(fd); err != 0) return err;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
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

long WriteStream(Stream stream, std::string_view text) {
  return WriteAll(stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO, text);
}

}  // namespace platform
