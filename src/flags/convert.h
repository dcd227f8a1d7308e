#ifndef FERROW_FLAGS_CONVERT_H_
#define FERROW_FLAGS_CONVERT_H_

#include <cstdint>
#include <string>
#include <string_view>

// Conversions of option values. Each takes the text exactly as typed and
// either stores the value and returns true, or leaves *out alone, sets *err
// to the error text shown at the end of an invalid-argument message and
// returns false. All durations are int64_t nanoseconds.
namespace flags {

// Signed 64-bit integer: optional sign, then decimal, 0x/0o/0b prefixed or
// 0-led octal digits; underscores only between digits or after a prefix.
bool ParseInt(std::string_view text, std::int64_t* out, std::string* err);

// A sequence of number+unit parts such as 1h30m or 1.5s, or a lone 0.
bool ParseDuration(std::string_view text, std::int64_t* out, std::string* err);

// One of 1 t T TRUE true True, 0 f F FALSE false False.
bool ParseBool(std::string_view text, bool* out, std::string* err);

// The short text form of a duration, e.g. "2s", "1m30s", "1.5ms", "0s".
std::string FormatDuration(std::int64_t ns);

// Optional sign and decimal digits only, leading zeros decimal, within the
// signed 64-bit range. No error text, for callers to whom every failure
// reads alike.
bool ParseDecimal(std::string_view text, std::int64_t* out);

}  // namespace flags

#endif  // FERROW_FLAGS_CONVERT_H_
