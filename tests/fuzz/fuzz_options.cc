// Feeds argument vectors (NUL-separated) to the option parser and every
// conversion. Nothing may crash, leak or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/convert.h"
#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      args.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  cli::Settings s;
  const std::vector<cli::Option> options = cli::RegisterOptions(&s);
  std::vector<std::string> positional;
  std::string err;
  if (!cli::ParseArgs(options, args, &positional, &err) && err.empty()) {
    __builtin_trap();  // a failure always has its message
  }
  (void)cli::UsageText(args[0], options);

  std::int64_t n = 0;
  bool b = false;
  err.clear();
  if (!cli::ParseInt(input, &n, &err) && err.empty()) __builtin_trap();
  err.clear();
  if (cli::ParseDuration(input, &n, &err)) {
    // A duration that parses prints in a form that parses to the same value.
    std::int64_t again = 0;
    std::string err2;
    if (!cli::ParseDuration(cli::FormatDuration(n), &again, &err2) ||
        again != n) {
      __builtin_trap();
    }
  } else if (err.empty()) {
    __builtin_trap();
  }
  err.clear();
  (void)cli::ParseBool(input, &b, &err);
  (void)cli::ParsePort(input, &n);
  return 0;
}
