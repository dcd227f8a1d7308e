#include "platform/output.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/write_all-posix.h"
#include "platform/write_stream.h"

namespace platform {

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
