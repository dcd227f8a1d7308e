#ifndef FERROW_CLI_OPTIONS_H_
#define FERROW_CLI_OPTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// What the command line gives one run. Durations are int64_t nanoseconds.
struct Settings {
  bool help = false;
  bool version = false;
  std::int64_t count = 4;
  std::int64_t timeout = 2000000000;
  bool infinite = false;
  bool ipv6 = false;
  bool fast = false;
  std::string host;
  std::int64_t port = 80;
};

enum class Kind { kBool, kInt, kDuration };

// One registered option. The parser writes converted values through
// bool_field or int_field (whichever the kind uses), in place.
struct Option {
  std::string_view long_name;
  char short_name;
  Kind kind;
  std::string_view help;
  std::string default_text;
  bool* bool_field = nullptr;
  std::int64_t* int_field = nullptr;
};

// The program's seven options, in registration order, writing into *s. The
// defaults already in *s become the options' default texts.
std::vector<Option> RegisterOptions(Settings* s);

// Parses args (without argument 0) left to right, storing option values and
// collecting positional arguments in order. On the first option error returns
// false with *err set to its message (no line feed); values stored before the
// error stay stored.
bool ParseArgs(const std::vector<Option>& options,
               const std::vector<std::string>& args,
               std::vector<std::string>* positional, std::string* err);

// The whole usage text: "Usage of ARGV0:" and one line per option sorted by
// long name, each line ending in a line feed.
std::string UsageText(std::string_view argv0,
                      const std::vector<Option>& options);

}  // namespace cli

#endif  // FERROW_CLI_OPTIONS_H_
