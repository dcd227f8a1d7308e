/*
 * Runs the connect attempts, timing each and printing a line for those that count. Probe reaches
 * the clock, network and output through ProberIO, adds results to a shared Tally under its mutex,
 * and signals done at the end. Read takes a copy under the same mutex, so it can run while Probe
 * does.
 */
#include "cli/prober.h"

#include <cinttypes>

#include "cli/format.h"
#include "platform/clock.h"
#include "platform/output.h"

namespace cli {

TallyReading Read(Tally& tally) {
  std::lock_guard<std::mutex> lock(tally.mu);
  return {tally.probes, tally.replies, tally.reply_times};
}

ProberIO PlatformIO() {
  // Filled by position, so the order must match ProberIO's fields.
  return {platform::NowNs, platform::Connect, platform::Close,
          platform::SleepNs, platform::WriteOut};
}

std::string ReplyLine(std::int64_t n, const std::string& dial,
                      std::int64_t elapsed_ns) {
  return Sprintf("[%" PRId64 "] Reply from %s: time=%.3fms\n", n, dial.c_str(),
                 static_cast<double>(elapsed_ns) / 1e6);
}

std::string FailureLine(std::int64_t n, const std::string& dial) {
  return Sprintf("[%" PRId64 "] Connection to %s failed: timeout\n", n,
                 dial.c_str());
}

void Probe(const ProbeJob& job, const ProberIO& io) {
  const bool infinite = *job.infinite;
  const std::int64_t pause = *job.fast ? kFastPauseNs : kPauseNs;
  // A reference, so raising it below also changes the count the job points to. Zero or less skips
  // the loop unless infinite is set.
  std::int64_t& planned = *job.planned;
  std::int64_t attempts = 0;
  std::int64_t number = 0;
  while (infinite || attempts < planned) {
    platform::Connection conn;
    const std::int64_t start = io.now();
    const bool ok = io.connect(job.to, *job.timeout_ns, &conn);
    const std::int64_t elapsed = io.now() - start;
    std::int64_t probes = 0;
    if (!ok) {
      {
        std::lock_guard<std::mutex> lock(job.tally->mu);
        probes = ++job.tally->probes;
      }
      io.write(FailureLine(++number, job.dial));
    } else if (elapsed < kFastReplyNs) {
      io.close(conn);
      // Saturates: a count near the 64-bit maximum must not wrap around.
      if (!infinite && planned < INT64_MAX) ++planned;
      // With 4 planned, one discarded reply makes planned 5 and attempts 1, leaving four more
      // attempts.
      ++attempts;
      // Paced like a counted probe, so a near target is not flooded.
      io.sleep(pause);
      continue;
    } else {
      {
        std::lock_guard<std::mutex> lock(job.tally->mu);
        probes = ++job.tally->probes;
        ++job.tally->replies;
        job.tally->reply_times.push_back(elapsed);
      }
      io.write(ReplyLine(++number, job.dial, elapsed));
      io.close(conn);
    }
    // Leaves before the pause once enough probes are counted.
    if (!infinite && probes >= planned) break;
    io.sleep(pause);
    ++attempts;
  }
  job.done->PutDone();
}

}  // namespace cli
