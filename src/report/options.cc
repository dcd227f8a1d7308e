/*
 * Turns the command line into an Options, stopping at the first fault with its message in error;
 * what earlier arguments set stays set. ParseOptions sorts each argument into a file name, a long
 * option or a group of short letters. Long and Short share Flag for options without a value and
 * Value for the others. Value may move the caller's index i on to the next argument, which is why
 * i is passed by reference all the way down.
 */
#include "report/options.h"

#include <cstdlib>

namespace report {

const char kUsage[] =
    "Usage: ferrow-stats [OPTION]... [FILE]\n"
    "Reads ferrow's output from FILE or standard input, passes it through,\n"
    "and at its end prints a summary with percentiles, jitter and a picture.\n"
    "\n"
    "  -q, --quiet        do not pass the input through\n"
    "  -a, --ascii        draw with ASCII characters only\n"
    "  -n, --no-picture   leave out the histogram and the sparkline\n"
    "  -j, --json         print only the summary, as one JSON object\n"
    "  -s, --svg FILE     also draw the run as an SVG picture into FILE\n"
    "  -w, --width N      width of the picture (default: the terminal's)\n"
    "  -h, --help         show this help\n"
    "  -V, --version      show the version\n"
    "\n"
    "Exit status: 0 when at least one probe line was read, 1 when none was\n"
    "or the input could not be read, 2 for a bad command line.\n";

namespace {

bool Width(const std::string& text, int& width, std::string& error) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  // The test of *end refuses trailing characters, as in "80x". A number too large for long comes
  // back from strtol as the largest or smallest long, which the range refuses too. width keeps its
  // old value on a fault.
  if (text.empty() || *end != '\0' || n < 20 || n > 1000) {
    error = "invalid width '" + text + "': a number from 20 to 1000";
    return false;
  }
  width = static_cast<int>(n);
  return true;
}

bool Svg(const std::string& file, std::string& error) {
  if (!file.empty()) return true;
  error = "the SVG file name is empty";
  return false;
}

// Takes the value of a value option: the rest of the argument after '=' or
// a short letter, else the next argument.
bool Value(const std::vector<std::string>& args, std::size_t& i,
           const std::string& rest, bool has_rest, const std::string& name,
           std::string& value, std::string& error) {
  // has_rest is separate from rest because an attached value may be empty: "--svg=" gives an empty
  // name, which Svg then refuses, rather than taking the next argument.
  if (has_rest) {
    value = rest;
    return true;
  }
  if (i + 1 >= args.size()) {
    error = "option " + name + " needs a value";
    return false;
  }
  // Moves the caller's i, so that ParseOptions does not read the value again as an option or file.
  // The value is taken as it stands, even if it begins with '-'.
  value = args[++i];
  return true;
}

bool Flag(char c, Options& o) {
  switch (c) {
    case 'q':
      o.quiet = true;
      return true;
    case 'a':
      o.ascii = true;
      return true;
    case 'n':
      o.picture = false;
      return true;
    case 'j':
      o.json = true;
      return true;
    case 'h':
      o.help = true;
      return true;
    case 'V':
      o.version = true;
      return true;
    default:
      // Leaves o untouched; Short counts on this false to go on to the letters that take a value.
      return false;
  }
}

bool Long(const std::vector<std::string>& args, std::size_t& i, Options& o,
          std::string& error) {
  std::string name = args[i];
  std::string rest;
  const auto eq = name.find('=');
  const bool has_rest = eq != std::string::npos;
  if (has_rest) {
    // Split at the first '=', so "--svg=a=b.svg" names the file "a=b.svg". The value is copied
    // before the name is cut short.
    rest = name.substr(eq + 1);
    name.resize(eq);
  }
  // Maps each long flag to its letter, so that both spellings run the same case in Flag.
  static constexpr struct {
    const char* name;
    char letter;
  } kFlags[] = {{"--quiet", 'q'}, {"--ascii", 'a'}, {"--no-picture", 'n'},
                {"--json", 'j'},  {"--help", 'h'},  {"--version", 'V'}};
  for (const auto& f : kFlags) {
    if (name != f.name) continue;
    if (has_rest) {
      error = "option " + name + " takes no value";
      return false;
    }
    return Flag(f.letter, o);
  }
  std::string value;
  if (name == "--svg") {
    // The check runs only once a value was taken; otherwise its message would replace the one
    // about a missing value.
    return Value(args, i, rest, has_rest, name, o.svg, error) &&
           Svg(o.svg, error);
  }
  if (name == "--width") {
    return Value(args, i, rest, has_rest, name, value, error) &&
           Width(value, o.width, error);
  }
  error = "unknown option " + name;
  return false;
}

bool Short(const std::vector<std::string>& args, std::size_t& i, Options& o,
           std::string& error) {
  const std::string& arg = args[i];
  // A value option ends the group: in "-qw40", q is set as a flag, then w takes the remaining "40"
  // as its width. In "-qw 40" nothing remains, so the next argument is taken.
  for (std::size_t k = 1; k < arg.size(); ++k) {
    const char c = arg[k];
    if (Flag(c, o)) continue;
    if (c != 's' && c != 'w') {
      error = std::string("unknown option -") + c;
      return false;
    }
    const bool has_rest = k + 1 < arg.size();
    const std::string name = std::string("-") + c;
    std::string value;
    if (!Value(args, i, has_rest ? arg.substr(k + 1) : "", has_rest, name,
               value, error)) {
      return false;
    }
    if (c == 's') {
      o.svg = value;
      return Svg(o.svg, error);
    }
    return Width(value, o.width, error);
  }
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& o,
                  std::string& error) {
  std::vector<std::string> files;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The size test comes before arg[0] and arg[1] are looked at, and makes an empty argument a
    // file name. After "--", even "-q" is a file name.
    if (options_end || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg[1] == '-') {
      if (!Long(args, i, o, error)) return false;
    } else if (!Short(args, i, o, error)) {
      return false;
    }
  }
  // Counted after the loop, so options may also follow the file, and a faulty option is told
  // before a surplus file.
  if (files.size() > 1) {
    error = "more than one input file";
    return false;
  }
  // "-" leaves input as it was, by default empty, which means standard input.
  if (!files.empty() && files[0] != "-") o.input = files[0];
  return true;
}

}  // namespace report
