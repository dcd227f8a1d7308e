#ifndef FERROW_FERROW_PROBE_LOOP_H_
#define FERROW_FERROW_PROBE_LOOP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ferrow/run_end.h"
#include "ferrow/tally.h"
#include "probe/probe.h"

namespace ferrow {

constexpr std::int64_t kPauseNs = 1000000000;
constexpr std::int64_t kFastPauseNs = 150000000;

// Everything a run's probing needs, settled by Run before the prober starts
// and handed over by value: nothing in it changes afterwards. The target
// part (where each attempt connects, its time-out) is what every probe gets.
struct Plan : probe::Target {
  std::string dial;  // the target's text form, on every probe line
  std::int64_t pause_ns = kPauseNs;
  std::int64_t count = 0;  // probes to make; ignored when infinite
  bool infinite = false;
};

// What the loop touches of the world beyond a probe's; tests put scripted
// ones in.
struct ProberIO : probe::IO {
  std::function<void(std::int64_t ns)> sleep;
  // Runs count and writes the probe's line as one step that the summary's
  // reading of the tally (under the same lock) never falls inside.
  std::function<void(std::string_view line, const std::function<void()>& count)>
      write;
};

ProberIO PlatformIO();

// The probe loop. Counts into *tally, each probe in one write step with its
// line, and sends the done notice on *done when the plan is carried out; an
// infinite plan never returns. Discarded probes are neither counted nor
// printed, and each raises the number of attempts planned.
void Probe(const Plan& plan, Tally* tally, RunEnd* done, const ProberIO& io);

std::string ReplyLine(std::int64_t n, const std::string& dial,
                      std::int64_t elapsed_ns);
// Every failure reads as a time-out, whatever the probe's reason.
std::string FailureLine(std::int64_t n, const std::string& dial);

}  // namespace ferrow

#endif  // FERROW_FERROW_PROBE_LOOP_H_
