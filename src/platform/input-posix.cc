#include "platform/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/clock.h"
#include "platform/error_text.h"

namespace platform {
namespace {

// The one piece of state the stop service's sink needs, since it takes no
// argument it could use: the pipe end it writes a byte to, so that a poll
// on the input wakes up even when the request came just before the poll
// began.
std::atomic<int> wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr char kStopByte = 's';
constexpr char kInterimByte = 'i';

// Signal context: write alone, which is async-signal-safe.
void Wake(void*, int signal) {
  const char byte = signal == kInterim ? kInterimByte : kStopByte;
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd.load(), &byte, 1);
  errno = saved;
}

}  // namespace

void Input::Release() noexcept {
  if (owned_) ::close(static_cast<int>(handle_));
  owned_ = false;
  // The pipe stays open: a handler may still write to its other end.
}

namespace {

bool RegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

OpenedInput OpenInput(const std::string& path) {
  if (path.empty()) {
    return {Input(STDIN_FILENO, false), {}, RegularFile(STDIN_FILENO)};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, base::Status::Io(ErrorText(errno))};
  return {Input(fd, true), {}, RegularFile(fd)};
}

void Input::CatchStops(const StopPolicy& policy) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  for (const int fd : pipe_fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  events_ = pipe_fds[0];
  wake_fd.store(pipe_fds[1]);
  RegisterStop(Wake, nullptr, policy);
}

namespace {

// The time left until deadline_ns for ppoll: null for none, zero once it
// has passed.
const timespec* Left(std::int64_t deadline_ns, timespec* left) {
  if (deadline_ns == kNoDeadline) return nullptr;
  const std::int64_t ns = deadline_ns - NowNs();
  *left = ns > 0 ? timespec{static_cast<time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)}
                 : timespec{0, 0};
  return left;
}

}  // namespace

ReadResult Input::Read(char* buffer, std::size_t size,
                       std::int64_t deadline_ns) {
  const int fd = static_cast<int>(handle_);
  pollfd fds[2] = {{fd, POLLIN, 0}, {static_cast<int>(events_), POLLIN, 0}};
  const nfds_t count = events_ >= 0 ? 2 : 1;
  for (;;) {
    timespec left{};
    const int ready = ::ppoll(fds, count, Left(deadline_ns, &left), nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {ReadStatus::kError, 0};
    }
    if (ready == 0) return {ReadStatus::kTimedOut, 0};
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      char byte = 0;
      if (::read(fds[1].fd, &byte, 1) == 1) {
        return {byte == kStopByte ? ReadStatus::kStop : ReadStatus::kInterim,
                0};
      }
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {ReadStatus::kError, 0};
    }
    if (n == 0) return {ReadStatus::kEnd, 0};
    return {ReadStatus::kData, static_cast<std::size_t>(n)};
  }
}

}  // namespace platform
