// bench_ferrow_spin: ferrow whose connection waits write their polling to
// standard error. The linker's --wrap sends the connector's calls of the
// wait arithmetic, and the prober's of the connector, through here first,
// so ferrow's own sources carry no trace. The symbol names are those of
// Linux on x86-64 (std::int64_t is long); a signature that changes leaves a
// __real_ symbol undefined and the link fails.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "platform/net.h"
#include "platform/spin.h"

#define SPIN_TRACE_NEXT_WAIT "_ZN8platform8NextWaitEPNS_8SpinWaitElPl"
#define SPIN_TRACE_READY "_ZN8platform5ReadyEPNS_8SpinWaitEl"
#define SPIN_TRACE_CONNECT \
  "_ZN8platform7ConnectERKN4inet8EndpointElNS_10SpinWindowE"

namespace spin_trace {

bool RealNextWait(
    platform::SpinWait* wait, std::int64_t now,
    std::int64_t* block_ns) __asm__("__real_" SPIN_TRACE_NEXT_WAIT);
void RealReady(platform::SpinWait* wait,
               std::int64_t now) __asm__("__real_" SPIN_TRACE_READY);
platform::ConnectResult RealConnect(
    const inet::Endpoint& to, std::int64_t timeout_ns,
    platform::SpinWindow window) __asm__("__real_" SPIN_TRACE_CONNECT);

bool NextWait(platform::SpinWait* wait, std::int64_t now,
              std::int64_t* block_ns) __asm__("__wrap_" SPIN_TRACE_NEXT_WAIT);
void Ready(platform::SpinWait* wait,
           std::int64_t now) __asm__("__wrap_" SPIN_TRACE_READY);
platform::ConnectResult Connect(
    const inet::Endpoint& to, std::int64_t timeout_ns,
    platform::SpinWindow window) __asm__("__wrap_" SPIN_TRACE_CONNECT);

namespace {

// One connection wait: from the first look without sleeping to the last
// look of the window; -1: never.
struct Trace {
  bool waited = false;
  std::int64_t start = 0;
  std::int64_t began = -1;
  std::int64_t last = -1;
  bool over = false;
  std::int64_t ready = -1;
};

// Only the prober connects.
thread_local Trace trace;

}  // namespace

bool NextWait(platform::SpinWait* wait, std::int64_t now,
              std::int64_t* block_ns) {
  if (!RealNextWait(wait, now, block_ns)) return false;
  trace.waited = true;
  trace.start = wait->start;
  if (!trace.over) {
    if (*block_ns == 0 && trace.began < 0) trace.began = now;
    if (trace.began >= 0) {
      trace.last = now;
      trace.over = *block_ns != 0;
    }
  }
  return true;
}

void Ready(platform::SpinWait* wait, std::int64_t now) {
  RealReady(wait, now);
  trace.ready = now;
}

platform::ConnectResult Connect(const inet::Endpoint& to,
                                std::int64_t timeout_ns,
                                platform::SpinWindow window) {
  trace = Trace{};
  const platform::ConnectResult r = RealConnect(to, timeout_ns, window);
  if (!trace.waited) return r;
  const std::int64_t spun = trace.began < 0 ? 0 : trace.last - trace.began;
  const std::int64_t ready = trace.ready < 0 ? -1 : trace.ready - trace.start;
  char line[160];
  const int n =
      std::snprintf(line, sizeof line,
                    "spin_ns=%" PRId64 " from=%" PRId64 " until=%" PRId64
                    " late=%" PRId64 " ready=%" PRId64 "\n",
                    spun, window.from_ns, window.until_ns, r.late_ns, ready);
  if (::write(2, line, static_cast<std::size_t>(n)) < 0) {
    // A trace line that cannot be written is lost; the run goes on.
  }
  return r;
}

}  // namespace spin_trace
