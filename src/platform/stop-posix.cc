#include "platform/stop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Set once, before a handler can run, and read only by the handlers.
StopSink sink = nullptr;
void* sink_context = nullptr;
StopPolicy policy;

std::atomic<bool> requested{false};  // a stop request has arrived
std::atomic<bool> bounded{false};    // the bound counts from a stop
std::atomic<bool> armed{false};      // the bound's timer runs

static_assert(std::atomic<bool>::is_always_lock_free);

// The bound is a timer that the first bounded stop sets, so that no thread
// waits for a stop that may never come. Its signal is a real-time one of
// the program's own, not SIGALRM, which stays the caller's. Made before
// the handlers, then only read.
int bound_signal = 0;
timer_t bound_timer{};
std::atomic<bool> timer_made{false};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kInterimSignals[] = {SIGUSR1, SIGQUIT};

// The bound is over and the process has not ended. The line goes out only
// if standard error takes it at once: it may be the very pipe that is
// blocked. Its flags are not changed to make it so, since other processes
// share the open file.
void EndNow(int) {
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

// Starts the bound, once; async-signal-safe. Where no timer could be made,
// a stop is not bounded: the run goes on as without the bound.
void Arm() {
  if (!timer_made.load() || armed.exchange(true)) return;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(policy.bound_ns / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(policy.bound_ns % 1000000000);
  // A zero time would disarm it instead.
  if (policy.bound_ns <= 0) when.it_value = {0, 1};
  ::timer_settime(bound_timer, 0, &when, nullptr);
}

bool IsStop(int sig) {
  return sig != SIGHUP || (policy.hangup && !policy.reload);
}

// The handlers call only the sink, sigaction, timer_settime and atomics,
// all async-signal-safe.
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
  if (bounded.load()) Arm();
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
  // A reload ends nothing: nohup's ignored SIGHUP still reloads a service.
  if (policy.keep_ignored && handler != OnReload) {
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

// The bound's timer and its handler, which nothing interrupts: it ends the
// process. The signal is ours, so a disposition the caller left for it
// does not count.
void MakeTimer() {
  bound_signal = SIGRTMIN;
  struct sigaction sa {};
  sa.sa_handler = EndNow;
  sigfillset(&sa.sa_mask);
  if (::sigaction(bound_signal, &sa, nullptr) != 0) return;
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = bound_signal;
  if (::timer_create(CLOCK_MONOTONIC, &event, &bound_timer) == 0) {
    timer_made.store(true);
  }
}

// A mask survives exec, and a parent may have left these blocked: the
// stops, and what this program takes, would never arrive. Threads made
// later take this thread's mask; a signal to the process goes to a thread
// that does not block it.
void Unblock() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kStopSignals) sigaddset(&set, s);
  if (policy.interim) {
    for (const int s : kInterimSignals) sigaddset(&set, s);
  }
  sigaddset(&set, bound_signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void RegisterStop(StopSink deliver, void* context, const StopPolicy& p) {
  sink = deliver;
  sink_context = context;
  policy = p;
  // Before the handlers: a stop may come at once.
  MakeTimer();
  if (policy.bound_at_stop) bounded.store(true);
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
  // Last: a stop held back by the parent's mask is taken by its handler.
  Unblock();
}

void BoundStops() {
  // Paired with OnStop's store then load: one of the two sees the other.
  bounded.store(true);
  if (requested.load()) Arm();
}

void FinalOutputWritten() {}

void LeaveSignalsToOthers() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

namespace {
sigset_t held_from{};  // the taking thread's own mask while threads start
}  // namespace

void HoldSignalsForThreads() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &held_from);
}

void ReleaseSignalsForThreads() {
  ::pthread_sigmask(SIG_SETMASK, &held_from, nullptr);
}

}  // namespace platform
