#ifndef FERROW_CLI_PROBER_H_
#define FERROW_CLI_PROBER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/run_end.h"
#include "cli/tally.h"
#include "inet/address.h"
#include "platform/net.h"

namespace cli {

// Replies faster than this are thrown away uncounted.
constexpr std::int64_t kFastReplyNs = 500000;
constexpr std::int64_t kPauseNs = 1000000000;
constexpr std::int64_t kFastPauseNs = 150000000;

// Everything a run's probing needs, settled by Run before the prober starts
// and handed over by value: nothing in it changes afterwards.
struct Plan {
  inet::Endpoint to;            // where every attempt connects
  std::string dial;             // its text form, on every probe line
  std::int64_t timeout_ns = 0;  // per attempt; 0 none of our own
  std::int64_t pause_ns = kPauseNs;
  std::int64_t count = 0;  // probes to make; ignored when infinite
  bool infinite = false;
};

// What the prober touches of the world; tests put scripted ones in.
struct ProberIO {
  std::function<std::int64_t()> now;
  std::function<platform::ConnectResult(const inet::Endpoint& to,
                                        std::int64_t timeout_ns,
                                        platform::SpinWindow window)>
      connect;
  std::function<bool(platform::Connection, const inet::Endpoint& to)>
      connected_to_itself;
  std::function<void(platform::Connection)> close;
  std::function<void(std::int64_t ns)> sleep;
  // Runs count and writes the probe's line as one step that the summary's
  // reading of the tally (under the same lock) never falls inside.
  std::function<void(std::string_view line, const std::function<void()>& count)>
      write;
};

ProberIO PlatformIO();

// The probe loop. Counts into *tally, each probe in one write step with its
// line, and sends the done notice on *done when the plan is carried out; an
// infinite plan never returns.
void Probe(const Plan& plan, Tally* tally, RunEnd* done, const ProberIO& io);

std::string ReplyLine(std::int64_t n, const std::string& dial,
                      std::int64_t elapsed_ns);
std::string FailureLine(std::int64_t n, const std::string& dial);

}  // namespace cli

#endif  // FERROW_CLI_PROBER_H_
