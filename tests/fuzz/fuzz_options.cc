// Feeds argument vectors (NUL-separated) to the option parser and every
// conversion. Nothing may crash, leak or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "flags/convert.h"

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
  const std::vector<flags::Option> options = cli::RegisterOptions(&s);
  std::vector<std::string> positional;
  std::string err;
  if (!flags::ParseArgs(options, args, &positional, &err) && err.empty()) {
    __builtin_trap();  // a failure always has its message
  }
  (void)flags::UsageText(args[0], options);

  std::int64_t n = 0;
  bool b = false;
  err.clear();
  if (!flags::ParseInt(input, &n, &err) && err.empty()) __builtin_trap();
  err.clear();
  if (flags::ParseDuration(input, &n, &err)) {
    // A duration that parses prints in a form that parses to the same value.
    std::int64_t again = 0;
    std::string err2;
    if (!flags::ParseDuration(flags::FormatDuration(n), &again, &err2) ||
        again != n) {
      __builtin_trap();
    }
  } else if (err.empty()) {
    __builtin_trap();
  }
  err.clear();
  (void)flags::ParseBool(input, &b, &err);
  (void)flags::ParseDecimal(input, &n);
  return 0;
}
