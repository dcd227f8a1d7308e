#include "ferrow/run.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ferrow/options.h"
#include "ferrow/probe_loop.h"
#include "ferrow/run_end.h"
#include "ferrow/summary.h"
#include "ferrow/tally.h"
#include "flags/convert.h"
#include "flags/flags.h"
#include "platform/args.h"
#include "platform/net.h"
#include "platform/output.h"
#include "platform/resolver.h"
#include "platform/stop.h"
#include "platform/task.h"
#include "probe/resolve.h"
#include "strings/probe_lines.h"

namespace ferrow {
namespace {

namespace texts = strings::probe_lines;

// What Run shares with the prober and with the stop delivery. Neither is
// stopped or joined, so either may outlive Run: each holds a share.
struct Shared {
  Tally tally;
  RunEnd end;
};

// Runs in signal context: RunEnd's puts are async-signal-safe.
void DeliverStop(void* shared, int signal) {
  (*static_cast<std::shared_ptr<Shared>*>(shared))->end.PutStop(signal);
}

}  // namespace

int Run(int argc, char** argv) {
  platform::PrepareStreams();
  const std::vector<std::string> argv_all = platform::Arguments(argc, argv);
  const std::string argv0 = argv_all.empty() ? "" : argv_all[0];
  const std::vector<std::string> args(
      argv_all.empty() ? argv_all.end() : argv_all.begin() + 1, argv_all.end());

  Settings s;
  const std::vector<flags::Option> options = RegisterOptions(&s);
  // One routine for the usage text: help, a missing host, an option error.
  const auto print_usage = [&] {
    platform::WriteErr(flags::UsageText(argv0, options));
  };
  std::vector<std::string> positional;
  if (const base::Status parsed = flags::ParseArgs(options, args, &positional);
      !parsed.Ok()) {
    platform::WriteErr(parsed.Message() + "\n");
    print_usage();
    platform::WriteOut(parsed.Message() + "\n");
    return 2;
  }
  if (s.help) {
    print_usage();
    return 0;
  }
  if (s.version) {
    platform::WriteOut(std::string(texts::kVersion) + FERROW_VERSION "\n");
    return 0;
  }
  if (positional.empty()) {
    print_usage();
    return 1;
  }
  s.host = positional[0];
  if (positional.size() > 1 && !flags::ParseDecimal(positional[1], &s.port)) {
    platform::WriteOut(std::string(texts::kPortNotInteger) + "\n");
    return 1;
  }
  if (static_cast<std::uint64_t>(s.port) - 1 > 65534) {
    platform::WriteOut(std::string(texts::kPortOutOfRange) + "\n");
    return 1;
  }

  const auto shared = std::make_shared<Shared>();
  // Never freed: a stop request may arrive until the process has ended.
  platform::RegisterStop(DeliverStop, new std::shared_ptr<Shared>(shared));

  base::Result<probe::Resolved> target =
      probe::ResolveTarget(s.host, s.ipv6, platform::LookupHost);
  if (!target.Ok()) {
    platform::WriteOut(target.Message());
    return 1;
  }
  if (!target->announce.empty()) platform::WriteOut(target->announce);

  Plan plan;
  plan.to = {std::move(target->address), static_cast<std::uint16_t>(s.port)};
  plan.dial = probe::DialAddress(target->host_part, s.port);
  plan.timeout_ns = s.timeout_ns;
  plan.pause_ns = s.fast ? kFastPauseNs : kPauseNs;
  plan.count = s.count;
  plan.infinite = s.infinite;
  platform::PrepareConnect();
  if (const base::Status started =
          platform::StartTask([plan = std::move(plan), shared] {
            Probe(plan, &shared->tally, &shared->end, PlatformIO());
          });
      !started.Ok()) {
    platform::WriteOut(texts::kStartFailed + started.Message() + "\n");
    return 1;
  }

  const RunEnd::Ended how = shared->end.Wait();
  platform::BoundStops();
  platform::WriteOut(how == RunEnd::Ended::kDone
                         ? std::string("\n")
                         : "\n" + std::string(texts::kInterrupted) + "\n");
  // The reading and its summary in one step under the output lock, which
  // the prober holds to count a probe and print its line: the summary counts
  // exactly the probe lines above it, and no probe line starts after it.
  platform::WriteLastOut([&shared] { return SummaryText(shared->tally); });
  platform::FinalOutputWritten();
  return 0;
}

}  // namespace ferrow
