#ifndef FERROW_FERROW_EXPORTER_OPTIONS_H_
#define FERROW_FERROW_EXPORTER_OPTIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "ferrow_exporter/log.h"
#include "ferrow_exporter/probe_allow.h"
#include "flags/table.h"
#include "metrics/monitor_options.h"
#include "probe/target.h"

namespace ferrow_exporter {

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
inline constexpr int kDefaultPort = 9469;

// The metrics' options are those of ferrow-stats, but for the endpoint:
// always served, by default on the exporter's own port.
struct Options : metrics::MonitorOptions {
  Options() {
    listen = true;
    listen_address = {"127.0.0.1", kDefaultPort};
    buckets = metrics::FleetBuckets();
  }
  bool help = false;
  bool version = false;
  // The probing, as the fleet takes it.
  std::int64_t interval_ns = kNsPerSecond;
  // Unless given, ParseOptions makes it 0.9 of the interval, at most 1s: a
  // probe that waits out a whole interval ends as the next one comes due,
  // and under load its end is late.
  std::int64_t timeout_ns = kNsPerSecond / 10 * 9;
  bool timeout_given = false;
  std::int64_t resolve_every_ns = 60 * kNsPerSecond;
  std::int64_t min_reply_ns = 0;
  bool ipv6 = false;
  // The fleet's event loops; 0: by the first set of targets
  // (Fleet::LoopsFor).
  std::size_t threads = 0;
  // The targets: those of the command line, then the files'.
  std::vector<probe::TargetKey> targets;
  // Files or directories of targets files, in the order given.
  std::vector<std::string> targets_files;
  // Only tell what the files hold: the positional words are files too.
  bool check_targets = false;
  // Who may have /probe probe what.
  ProbeAllow probe_allow;
  // The least level of the lines logged on standard error.
  LogLevel log_level = LogLevel::kInfo;
};

// One option of the command line (flags/table.h).
using OptionSpec = flags::OptionSpec<Options>;

std::span<const OptionSpec> OptionTable();

// Parses the arguments after the program name. On a fault, returns an
// invalid Status with the message (without the program's name).
base::Status ParseOptions(const std::vector<std::string>& args,
                          Options& options);

// The text --help shows.
std::string Usage();

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_OPTIONS_H_
