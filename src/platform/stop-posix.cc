#include "platform/stop.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "platform/watchdog-posix.h"

namespace platform {
namespace {

// Set once, before the handler can run, and read only by it.
StopSink sink = nullptr;
void* sink_context = nullptr;

std::atomic<bool> requested{false};  // a stop request has arrived
std::atomic<bool> bounded{false};    // BoundStops has been called

static_assert(std::atomic<bool>::is_always_lock_free);

// The grace time is over and output did not drain: the run is complete as
// far as the program is concerned.
void EndNow() { ::_exit(0); }

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

// Signal context: only the sink, atomics and ArmWatchdog, all
// async-signal-safe.
void OnStop(int sig) {
  const int saved_errno = errno;
  sink(sink_context, sig);
  requested.store(true);
  if (bounded.load()) ArmWatchdog();
  errno = saved_errno;
}

}  // namespace

void RegisterStop(StopSink deliver, void* context) {
  sink = deliver;
  sink_context = context;
  Install(SIGINT, OnStop);
  Install(SIGTERM, OnStop);
}

void BoundStops() {
  // Started only now, when a bound can first be needed. When no thread can
  // be had, a stop is not bounded: the run goes on as without the bound.
  StartWatchdog(kStopGraceNs, EndNow);
  // Paired with OnStop's store then load: one of the two sees the other.
  bounded.store(true);
  if (requested.load()) ArmWatchdog();
}

void SummaryWritten() {}

}  // namespace platform
