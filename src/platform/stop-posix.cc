#include "platform/stop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/watchdog-posix.h"

namespace platform {
namespace {

// Set once, before a handler can run, and read only by the handlers and
// the watchdog.
StopSink sink = nullptr;
void* sink_context = nullptr;
StopPolicy policy;

std::atomic<bool> requested{false};  // a stop request has arrived
std::atomic<bool> bounded{false};    // the bound counts from a stop
std::atomic<bool> watching{false};   // the watchdog has been started

static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kInterimSignals[] = {SIGUSR1, SIGQUIT};

// The bound is over and the process has not ended. The line goes out only
// if standard error takes it at once: it may be the very pipe that is
// blocked. Its flags are not changed to make it so, since other processes
// share the open file.
void EndNow() {
  const char* message = policy.bound_message;
  if (message != nullptr) {
    const std::size_t size = std::strlen(message);
    const ssize_t sent = ::send(STDERR_FILENO, message, size, MSG_DONTWAIT);
    if (sent < 0 && errno == ENOTSOCK) {
      pollfd pfd{STDERR_FILENO, POLLOUT, 0};
      // A pipe that polls writable has room for a line this short.
      if (::poll(&pfd, 1, 0) == 1 && pfd.revents == POLLOUT) {
        [[maybe_unused]] const ssize_t n =
            ::write(STDERR_FILENO, message, size);
      }
    }
  }
  ::_exit(policy.bound_status);
}

bool IsStop(int sig) {
  return sig != SIGHUP || (policy.hangup && !policy.reload);
}

// The handlers call only the sink, sigaction,
// atomics and ArmWatchdog, all async-signal-safe.
void OnStop(int sig) {
  const int saved = errno;
  if (policy.second_ends) {
    // The next stop of any kind ends the process at once, as by default.
    for (const int s : kStopSignals) {
      struct sigaction old {};
      if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == OnStop) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(s, &dfl, nullptr);
      }
    }
  }
  requested.store(true);
  // The bound holds even when the program never comes back to see the
  // stop: it may be stuck writing to an output nobody reads.
  if (bounded.load()) ArmWatchdog();
  sink(sink_context, sig);
  errno = saved;
}

void OnInterim(int) {
  const int saved = errno;
  sink(sink_context, kInterim);
  errno = saved;
}

void OnReload(int) {
  const int saved = errno;
  sink(sink_context, kReload);
  errno = saved;
}

void Install(int sig, void (*handler)(int)) {
  if (policy.keep_ignored) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      return;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Two stops at once: the second waits until the first is handled.
  for (const int s : kStopSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

void Watch() {
  // When no thread can be had, a stop is not bounded: the run goes on as
  // without the bound.
  if (!watching.exchange(true)) StartWatchdog(policy.bound_ns, EndNow);
}

}  // namespace

void RegisterStop(StopSink deliver, void* context, const StopPolicy& p) {
  sink = deliver;
  sink_context = context;
  policy = p;
  if (policy.bound_at_stop) {
    // Before the handlers: a stop may come at once.
    Watch();
    bounded.store(true);
  }
  for (const int s : kStopSignals) {
    if (IsStop(s)) Install(s, OnStop);
  }
  if (policy.interim) {
    for (const int s : kInterimSignals) Install(s, OnInterim);
  }
  if (policy.reload) Install(SIGHUP, OnReload);
  if (policy.broken_pipe_fails) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
  }
}

void BoundStops() {
  // Started only now, when a bound can first be needed.
  Watch();
  // Paired with OnStop's store then load: one of the two sees the other.
  bounded.store(true);
  if (requested.load()) ArmWatchdog();
}

void SummaryWritten() {}

void LeaveSignalsToOthers() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace platform
