#ifndef FERROW_CLI_PROBER_H_
#define FERROW_CLI_PROBER_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_end.h"
#include "inet/address.h"
#include "platform/net.h"

namespace cli {

// Replies faster than this are thrown away uncounted.
constexpr std::int64_t kFastReplyNs = 500000;
constexpr std::int64_t kPauseNs = 1000000000;
constexpr std::int64_t kFastPauseNs = 150000000;

// Written only by the prober, under mu, so that the summary can take one
// consistent reading while the prober still runs.
struct Tally {
  std::mutex mu;
  std::int64_t probes = 0;
  std::int64_t replies = 0;
  std::vector<std::int64_t> reply_times;  // ns, one per reply, in probe order
};

struct TallyReading {
  std::int64_t probes = 0;
  std::int64_t replies = 0;
  std::vector<std::int64_t> reply_times;
};

TallyReading Read(Tally& tally);

// What the prober touches of the world; tests put scripted ones in.
struct ProberIO {
  std::function<std::int64_t()> now;
  std::function<bool(const inet::Endpoint& to, std::int64_t timeout_ns,
                     platform::Connection* out)>
      connect;
  std::function<void(platform::Connection)> close;
  std::function<void(std::int64_t ns)> sleep;
  std::function<void(std::string_view line)> write;
};

ProberIO PlatformIO();

// What Run hands the prober. The flags and time-out no longer change; the
// planned count is the prober's alone once it has started.
struct ProbeJob {
  const bool* infinite;
  std::int64_t* planned;
  const std::int64_t* timeout_ns;
  const bool* fast;
  inet::Endpoint to;
  std::string dial;
  Tally* tally;
  RunEnd* done;
};

// The probe loop. Returns after sending the done notice; with the infinite
// flag set it never returns.
void Probe(const ProbeJob& job, const ProberIO& io);

std::string ReplyLine(std::int64_t n, const std::string& dial,
                      std::int64_t elapsed_ns);
std::string FailureLine(std::int64_t n, const std::string& dial);

}  // namespace cli

#endif  // FERROW_CLI_PROBER_H_
