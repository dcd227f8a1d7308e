#ifndef FERROW_FLAGS_CONVERT_H_
#define FERROW_FLAGS_CONVERT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

// Conversions of option values. Each takes the text exactly as typed and
// returns the value, or an invalid Status whose message is the error text
// shown at the end of an invalid-argument message. All durations are
// int64_t nanoseconds.
namespace flags {

// Signed 64-bit integer: optional sign, then decimal, 0x/0o/0b prefixed or
// 0-led octal digits; underscores only between digits or after a prefix.
base::Result<std::int64_t> ParseInt(std::string_view text);

// A sequence of number+unit parts such as 1h30m or 1.5s, or a lone 0.
base::Result<std::int64_t> ParseDuration(std::string_view text);

// One of 1 t T TRUE true True, 0 f F FALSE false False.
base::Result<bool> ParseBool(std::string_view text);

// The short text form of a duration, e.g. "2s", "1m30s", "1.5ms", "0s".
std::string FormatDuration(std::int64_t ns);

// Optional sign and decimal digits only, leading zeros decimal, within the
// signed 64-bit range. No error text, for callers to whom every failure
// reads alike.
bool ParseDecimal(std::string_view text, std::int64_t* out);

}  // namespace flags

#endif  // FERROW_FLAGS_CONVERT_H_
