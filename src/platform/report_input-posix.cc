#include "platform/report_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/error_text.h"
#include "platform/watchdog-posix.h"

namespace platform {
namespace {

// The one piece of state the signal handlers need, since a handler takes no
// argument: the pipe end they write a byte to, so that a poll on the input
// wakes up even when the signal came just before the poll began.
std::atomic<int> wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr char kStopByte = 's';
constexpr char kInterimByte = 'i';
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kInterimSignals[] = {SIGUSR1, SIGQUIT};

constexpr char kLateMessage[] =
    "ferrow-stats: the output is blocked after the stop, ending\n";

// The line goes out only if standard error takes it at once: it may be the
// very pipe that is blocked. Its flags are not changed to make it so, since
// other processes share the open file.
void OnLate() {
  const ssize_t sent = ::send(STDERR_FILENO, kLateMessage,
                              sizeof kLateMessage - 1, MSG_DONTWAIT);
  if (sent < 0 && errno == ENOTSOCK) {
    pollfd pfd{STDERR_FILENO, POLLOUT, 0};
    // A pipe that polls writable has room for a line this short.
    if (::poll(&pfd, 1, 0) == 1 && pfd.revents == POLLOUT) {
      [[maybe_unused]] const ssize_t n =
          ::write(STDERR_FILENO, kLateMessage, sizeof kLateMessage - 1);
    }
  }
  ::_exit(1);
}

// The handlers below call only write, sigaction, sigemptyset, sigaddset and
// ArmWatchdog, all async-signal-safe.

void Wake(char byte) {
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd.load(), &byte, 1);
  errno = saved;
}

void OnStop(int);

void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Two stops at once: the second waits until the first has reset them all.
  for (const int s : kStopSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

void OnStop(int) {
  const int saved = errno;
  // The next stop of any kind ends the process at once, as by default.
  for (const int s : kStopSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == OnStop) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(s, &dfl, nullptr);
    }
  }
  // The bound holds even when the reader never comes back to see the stop:
  // it may be stuck writing to an output nobody reads.
  ArmWatchdog();
  Wake(kStopByte);
  errno = saved;
}

void OnInterim(int) { Wake(kInterimByte); }

bool Ignored(int sig) {
  struct sigaction old {};
  return ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

void LeaveSignalsToOthers() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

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
    return {Input(STDIN_FILENO, false), "", RegularFile(STDIN_FILENO)};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, ErrorText(errno)};
  return {Input(fd, true), "", RegularFile(fd)};
}

void Input::CatchSignals() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return;
  for (const int fd : pipe_fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  events_ = pipe_fds[0];
  wake_fd.store(pipe_fds[1]);
  StartWatchdog(std::int64_t{kStopBoundMs} * 1000000, OnLate);
  for (const int s : kStopSignals) {
    if (!Ignored(s)) Handle(s, OnStop);
  }
  for (const int s : kInterimSignals) {
    if (!Ignored(s)) Handle(s, OnInterim);
  }
}

ReadResult Input::Read(char* buffer, std::size_t size, int wait_ms) {
  const int fd = static_cast<int>(handle_);
  pollfd fds[2] = {{fd, POLLIN, 0}, {static_cast<int>(events_), POLLIN, 0}};
  const nfds_t count = events_ >= 0 ? 2 : 1;
  for (;;) {
    const int ready = ::poll(fds, count, wait_ms < 0 ? -1 : wait_ms);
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
