#ifndef FERROW_FLAGS_FLAGS_H_
#define FERROW_FLAGS_FLAGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

// A command-line option parser: long (--name) and short (-n) options, grouped
// short options, boolean, integer and duration values, and a usage listing.
// It knows no program's options; the caller registers them with Bool, Int and
// Duration, each bound to a variable whose value at registration is the
// default. Durations are int64_t nanoseconds. The line is read by the grammar
// of flags/grammar.h; this layer converts the values and words the faults.
namespace flags {

enum class Kind { kBool, kInt, kDuration };

// One registered option. The parser converts a value and writes it through
// bool_field (kBool) or int_field (kInt, kDuration), in place.
struct Option {
  std::string_view long_name;
  char short_name;
  Kind kind;
  std::string_view help;
  std::string default_text;
  bool* bool_field = nullptr;
  std::int64_t* int_field = nullptr;
};

Option Bool(std::string_view long_name, char short_name, std::string_view help,
            bool* field);
Option Int(std::string_view long_name, char short_name, std::string_view help,
           std::int64_t* field);
Option Duration(std::string_view long_name, char short_name,
                std::string_view help, std::int64_t* field);

// Parses args (without argument 0) left to right, storing option values and
// collecting positional arguments in order. On the first option error returns
// an invalid Status with its message (no line feed); values stored before
// the error stay stored.
base::Status ParseArgs(const std::vector<Option>& options,
                       const std::vector<std::string>& args,
                       std::vector<std::string>* positional);

// The whole usage text: "Usage of ARGV0:" and one line per option sorted by
// long name, each line ending in a line feed.
std::string UsageText(std::string_view argv0,
                      const std::vector<Option>& options);

}  // namespace flags

#endif  // FERROW_FLAGS_FLAGS_H_
