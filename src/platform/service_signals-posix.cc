#include "platform/service_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/watchdog-posix.h"

namespace platform {
namespace {

std::atomic<unsigned> pending{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
// The handler wakes the waiter through a pipe: write is async-signal-safe.
int wake_read = -1;
int wake_write = -1;

// The grace is over and the service did not end: what it had to do is
// done as far as anyone can tell.
void EndNow() { ::_exit(0); }

// Signal context: atomics, write and ArmWatchdog only.
void OnSignal(int sig) {
  const int saved = errno;
  const unsigned request = sig == SIGHUP ? kReloadRequest : kStopRequest;
  pending.fetch_or(request);
  if (request == kStopRequest) ArmWatchdog();
  if (wake_write >= 0) {
    const char byte = 0;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);
  }
  errno = saved;
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

bool CatchServiceRequests(std::int64_t bound_ns) {
  int fds[2];
  if (::pipe(fds) == 0) {
    for (const int fd : fds) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wake_read = fds[0];
    wake_write = fds[1];
  }
  // Before the handlers: a stop that comes at once is bounded too.
  const bool bounded = StartWatchdog(bound_ns, EndNow);
  Install(SIGTERM, OnSignal);
  Install(SIGINT, OnSignal);
  Install(SIGHUP, OnSignal);
  Install(SIGPIPE, SIG_IGN);
  return bounded;
}

unsigned WaitServiceRequests(int timeout_ms) {
  if (pending.load() == 0 && wake_read >= 0 && timeout_ms != 0) {
    pollfd p{wake_read, POLLIN, 0};
    ::poll(&p, 1, timeout_ms);
  }
  if (wake_read >= 0) {
    char drain[64];
    while (::read(wake_read, drain, sizeof drain) > 0) {
    }
  }
  return pending.exchange(0);
}

}  // namespace platform
