#ifndef FERROW_CLI_CONVERT_H_
#define FERROW_CLI_CONVERT_H_

#include <cstdint>
#include <string>
#include <string_view>

// Conversions of option values. Each takes the text exactly as typed and
// either stores the value and returns true, or leaves *out alone, sets *err
// to the error text shown at the end of an invalid-argument message and
// returns false. All durations are int64_t nanoseconds.
namespace cli {

// Signed 64-bit integer: optional sign, then decimal, 0x/0o/0b prefixed or
// 0-led octal digits; underscores only between digits or after a prefix.
bool ParseInt(std::string_view text, std::int64_t* out, std::string* err);

// A sequence of number+unit parts such as 1h30m or 1.5s, or a lone 0.
bool ParseDuration(std::string_view text, std::int64_t* out, std::string* err);

// One of 1 t T TRUE true True, 0 f F FALSE false False.
bool ParseBool(std::string_view text, bool* out, std::string* err);

// The short text form of a duration, e.g. "2s", "1m30s", "1.5ms", "0s".
std::string FormatDuration(std::int64_t ns);

// The port argument: optional sign and decimal digits, leading zeros decimal,
// within the signed 64-bit range. No error text: every failure reads alike.
bool ParsePort(std::string_view text, std::int64_t* out);

}  // namespace cli

#endif  // FERROW_CLI_CONVERT_H_
