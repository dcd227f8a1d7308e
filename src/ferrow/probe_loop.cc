/*
 * Drives the probing: the prober makes an attempt, its outcome picks the line, and io.write prints
 * that line while its callback counts the probe in the tally. The count handed back decides
 * whether to stop, and leaving the loop leads to PutDone, which wakes the waiting Run. A finite
 * plan of zero or fewer probes gets there at once.
 */
#include "ferrow/probe_loop.h"

#include <cinttypes>

#include "platform/clock.h"
#include "platform/output.h"
#include "strings/format.h"
#include "strings/probe_lines.h"

namespace ferrow {

ProberIO PlatformIO() {
  return {probe::PlatformIO(), platform::SleepNs, platform::WriteOutWith};
}

std::string ReplyLine(std::int64_t n, const std::string& dial,
                      std::int64_t elapsed_ns) {
  return strings::Sprintf("[%" PRId64 "] %s%s%s%.3fms\n", n,
                          strings::probe_lines::kReplyFrom, dial.c_str(),
                          strings::probe_lines::kReplyTime,
                          static_cast<double>(elapsed_ns) / 1e6);
}

std::string FailureLine(std::int64_t n, const std::string& dial) {
  return strings::Sprintf("[%" PRId64 "] %s%s%stimeout\n", n,
                          strings::probe_lines::kConnectionTo, dial.c_str(),
                          strings::probe_lines::kFailed);
}

void Probe(const Plan& plan, Tally* tally, RunEnd* done, const ProberIO& io) {
  const bool infinite = plan.infinite;
  // Raised by each discarded attempt; the prober's alone.
  std::int64_t planned = infinite ? -1 : plan.count;
  std::int64_t attempts = 0;
  // Advances only for printed probes, so a discarded attempt leaves no gap in the numbering.
  std::int64_t number = 0;
  probe::Prober prober(plan, plan.pause_ns);
  while (infinite || attempts < planned) {
    const probe::Result r = prober.Next(io);
    std::int64_t probes = 0;
    if (r.outcome == probe::Outcome::kFailure) {
      io.write(FailureLine(++number, plan.dial),
               [&probes, tally] { probes = tally->AddFailure(); });
    } else if (r.outcome == probe::Outcome::kFast) {
      // Saturates: a count near the 64-bit maximum must not wrap around.
      if (!infinite && planned < INT64_MAX) ++planned;
      ++attempts;
      // Paced like a counted probe, so a near target is not flooded.
      io.sleep(plan.pause_ns);
      continue;
    } else {
      const std::int64_t elapsed = r.elapsed_ns;
      io.write(
          ReplyLine(++number, plan.dial, elapsed),
          [&probes, tally, elapsed] { probes = tally->AddReply(elapsed); });
      io.close(r.connection);
    }
    // With count 4 and no discards, the fourth probe returns 4 and ends the loop without a last
    // pause. After one discard planned is 5, so the while condition ends it instead.
    if (!infinite && probes >= planned) break;
    io.sleep(plan.pause_ns);
    ++attempts;
  }
  done->PutDone();
}

}  // namespace ferrow
