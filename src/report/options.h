#ifndef FERROW_REPORT_OPTIONS_H_
#define FERROW_REPORT_OPTIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/buckets.h"
#include "metrics/listen.h"
#include "report/thresholds.h"

namespace report {

struct Options {
  bool help = false;
  bool version = false;
  bool quiet = false;       // do not echo the input
  bool ascii = false;       // draw with ASCII only
  bool picture = true;      // histogram and sparkline after the summary
  bool json = false;        // the summary as JSON instead of text
  bool timestamps = false;  // each echoed line with its arrival time
  int width = 0;            // columns of the picture; 0: the terminal's
  std::string svg;          // file for the SVG picture, if any
  std::string input;        // file to read; empty: standard input
  Thresholds thresholds;    // for the exit status
  // For monitoring systems: the metrics file and how often it is
  // rewritten, the HTTP endpoint, the histogram's bounds.
  std::string metrics;
  std::int64_t every_ns = std::int64_t{15} * 1000 * 1000 * 1000;
  bool every_given = false;
  bool listen = false;
  metrics::ListenAddress listen_address;
  std::vector<std::int64_t> buckets = metrics::DefaultBuckets();
  bool buckets_given = false;
  // The span of the quantiles of the latest replies, in milliseconds.
  std::int64_t window_ms = metrics::kDefaultWindowMs;
  bool window_given = false;
};

// One option of the command line. The parser, the usage text and the bash
// completion (checked against the usage by a test) all come from the one
// table of these.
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

// What the build gives of --listen, from the one of options_listen.cc and
// options_no_listen.cc that it compiles: the option's entry in the table
// (none without an HTTP library), and the usage's word on its absence
// (empty with one).
std::span<const OptionSpec> ListenOption();
std::string_view WithoutListen();

// Parses the arguments after the program name. On a fault, returns false
// with the message in error.
bool ParseOptions(const std::vector<std::string>& args, Options& options,
                  std::string& error);

// The text --help shows.
std::string Usage();

}  // namespace report

#endif  // FERROW_REPORT_OPTIONS_H_
