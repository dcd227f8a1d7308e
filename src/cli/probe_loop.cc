#include "cli/prober.h"

#include <cinttypes>

#include "cli/spin_plan.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "strings/format.h"

namespace cli {

ProberIO PlatformIO() {
  return {platform::NowNs, platform::Connect, platform::ConnectedToItself,
          platform::Close, platform::SleepNs, platform::WriteOutWith};
}

std::string ReplyLine(std::int64_t n, const std::string& dial,
                      std::int64_t elapsed_ns) {
  return strings::Sprintf("[%" PRId64 "] Reply from %s: time=%.3fms\n", n,
                          dial.c_str(), static_cast<double>(elapsed_ns) / 1e6);
}

std::string FailureLine(std::int64_t n, const std::string& dial) {
  return strings::Sprintf("[%" PRId64 "] Connection to %s failed: timeout\n", n,
                          dial.c_str());
}

void Probe(const Plan& plan, Tally* tally, RunEnd* done, const ProberIO& io) {
  const bool infinite = plan.infinite;
  // Raised by each discarded attempt; the prober's alone.
  std::int64_t planned = infinite ? -1 : plan.count;
  std::int64_t attempts = 0;
  std::int64_t number = 0;
  ReplyHistory history;
  while (infinite || attempts < planned) {
    const platform::SpinWindow spin =
        PlanSpin(history, plan.pause_ns, plan.timeout_ns);
    const std::int64_t start = io.now();
    platform::ConnectResult r = io.connect(plan.to, plan.timeout_ns, spin);
    const std::int64_t elapsed = io.now() - start;
    // Asked once the clock is read: the answer is no part of the handshake.
    if (r.ok && io.connected_to_itself(r.connection, plan.to)) {
      io.close(r.connection);
      r.ok = false;
    }
    Remember(&history, r.ok, elapsed, r.late_ns);
    std::int64_t probes = 0;
    if (!r.ok) {
      io.write(FailureLine(++number, plan.dial),
               [&probes, tally] { probes = tally->AddFailure(); });
    } else if (elapsed < kFastReplyNs) {
      io.close(r.connection);
      // Saturates: a count near the 64-bit maximum must not wrap around.
      if (!infinite && planned < INT64_MAX) ++planned;
      ++attempts;
      // Paced like a counted probe, so a near target is not flooded.
      io.sleep(plan.pause_ns);
      continue;
    } else {
      io.write(
          ReplyLine(++number, plan.dial, elapsed),
          [&probes, tally, elapsed] { probes = tally->AddReply(elapsed); });
      io.close(r.connection);
    }
    if (!infinite && probes >= planned) break;
    io.sleep(plan.pause_ns);
    ++attempts;
  }
  done->PutDone();
}

}  // namespace cli
