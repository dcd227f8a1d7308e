#ifndef FERROW_FERROW_STATS_OPTIONS_H_
#define FERROW_FERROW_STATS_OPTIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "ferrow_stats/thresholds.h"
#include "flags/table.h"
#include "metrics/monitor_options.h"

namespace ferrow_stats {

struct Options : metrics::MonitorOptions {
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
};

// One option of the command line (flags/table.h).
using OptionSpec = flags::OptionSpec<Options>;

std::span<const OptionSpec> OptionTable();

// What the build gives of --listen, from the one of options_listen.cc and
// options_no_listen.cc that it compiles: the option's entry in the table
// (none without an HTTP library), and the usage's word on its absence
// (empty with one).
std::span<const OptionSpec> ListenOption();
std::string_view WithoutListen();

// Parses the arguments after the program name. On a fault, returns an
// invalid Status with the message.
base::Status ParseOptions(const std::vector<std::string>& args,
                          Options& options);

// The text --help shows.
std::string Usage();

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_OPTIONS_H_
