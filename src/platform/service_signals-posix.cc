#include "platform/service_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/clock.h"
#include "platform/stop.h"

namespace platform {
namespace {

std::atomic<unsigned> pending{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
// The sink wakes the waiter through a pipe: write is async-signal-safe.
int wake_read = -1;
int wake_write = -1;

// Signal context: atomics and write only.
void Keep(void*, int signal) {
  const int saved = errno;
  pending.fetch_or(signal == kReload ? kReloadRequest : kStopRequest);
  if (wake_write >= 0) {
    const char byte = 0;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void CatchServiceRequests(std::int64_t bound_ns) {
  int fds[2];
  if (::pipe(fds) == 0) {
    for (const int fd : fds) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wake_read = fds[0];
    wake_write = fds[1];
  }
  // A second stop is one more; the bound counts from the first.
  StopPolicy policy;
  policy.reload = true;
  policy.broken_pipe_fails = true;
  policy.bound_at_stop = true;
  policy.bound_ns = bound_ns;
  RegisterStop(Keep, nullptr, policy);
}

unsigned WaitServiceRequests(std::int64_t deadline_ns) {
  const std::int64_t left = deadline_ns - NowNs();
  if (pending.load() == 0 && wake_read >= 0 && left > 0) {
    pollfd p{wake_read, POLLIN, 0};
    const timespec wait{static_cast<time_t>(left / 1000000000),
                        static_cast<long>(left % 1000000000)};
    ::ppoll(&p, 1, &wait, nullptr);
  }
  if (wake_read >= 0) {
    char drain[64];
    while (::read(wake_read, drain, sizeof drain) > 0) {
    }
  }
  return pending.exchange(0);
}

}  // namespace platform
