#ifndef FERROW_REPORT_OPTIONS_H_
#define FERROW_REPORT_OPTIONS_H_

#include <string>
#include <vector>

namespace report {

struct Options {
  bool help = false;
  bool version = false;
  bool quiet = false;   // do not echo the input
  bool ascii = false;   // draw with ASCII only
  bool picture = true;  // histogram and sparkline after the summary
  bool json = false;    // the summary as JSON instead of text
  int width = 0;        // columns of the picture; 0: the terminal's
  std::string svg;      // file for the SVG picture, if any
  std::string input;    // file to read; empty: standard input
};

// Parses the arguments after the program name. On a fault, returns false
// with the message in error.
bool ParseOptions(const std::vector<std::string>& args, Options& options,
                  std::string& error);

extern const char kUsage[];

}  // namespace report

#endif  // FERROW_REPORT_OPTIONS_H_
