#include "platform/write_all-posix.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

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

}  // namespace

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int err = WaitWritable(fd); err != 0) return err;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace platform
