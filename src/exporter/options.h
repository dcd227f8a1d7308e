#ifndef FERROW_EXPORTER_OPTIONS_H_
#define FERROW_EXPORTER_OPTIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/buckets.h"
#include "metrics/listen.h"

namespace exporter {

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
inline constexpr int kDefaultPort = 9469;

struct Options {
  bool help = false;
  bool version = false;
  // The probing, as the fleet takes it.
  std::int64_t interval_ns = kNsPerSecond;
  std::int64_t timeout_ns = kNsPerSecond;
  std::int64_t resolve_every_ns = 60 * kNsPerSecond;
  std::int64_t min_reply_ns = 0;
  bool ipv6 = false;
  // The targets: those of the command line, then the file's.
  std::vector<std::string> targets;
  std::string targets_file;
  // Where the metrics go. Port 0 takes a free one.
  metrics::ListenAddress listen_address{"127.0.0.1", kDefaultPort};
  std::string metrics;
  std::int64_t every_ns = 15 * kNsPerSecond;
  bool every_given = false;
  std::vector<std::int64_t> buckets = metrics::FleetBuckets();
  std::int64_t window_ms = metrics::kDefaultWindowMs;
};

// One option of the command line: the parser and the usage text come from
// one table of these.
struct OptionSpec {
  std::string_view long_name;    // without the "--"
  std::string_view short_names;  // its letters, if any
  std::string_view value;        // the value's name ("FILE"); empty: a flag
  std::string_view help;
  // Takes the value (empty for a flag); on a fault, returns false with the
  // message in error.
  bool (*set)(Options& options, const std::string& value, std::string& error);
};

std::span<const OptionSpec> OptionTable();

// Parses the arguments after the program name. On a fault, returns false
// with the message (without the program's name) in error.
bool ParseOptions(const std::vector<std::string>& args, Options& options,
                  std::string& error);

// The text --help shows.
std::string Usage();

}  // namespace exporter

#endif  // FERROW_EXPORTER_OPTIONS_H_
