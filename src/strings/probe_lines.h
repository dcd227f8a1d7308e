#ifndef FERROW_STRINGS_PROBE_LINES_H_
#define FERROW_STRINGS_PROBE_LINES_H_

#include <string_view>

// The words of ferrow's lines that ferrow-stats reads back: one spelling
// for the printer and the reader, so that neither changes alone. Character
// arrays, so that printf's %s takes them as they are.
namespace strings::probe_lines {

// Probe lines: "[N] Reply from ADDR: time=T.TTTms" and
// "[N] Connection to ADDR failed: REASON".
inline constexpr char kReplyFrom[] = "Reply from ";
inline constexpr char kReplyTime[] = ": time=";
inline constexpr char kConnectionTo[] = "Connection to ";
inline constexpr char kFailed[] = " failed: ";

// The end of a run.
inline constexpr char kInterrupted[] = "Test interrupted by user";
inline constexpr char kFinished[] = "Test finished, success";

// The address announcement and the version.
inline constexpr char kUsing[] = "Using ";
inline constexpr char kVersion[] = "ferrow v";

// Errors before any probe: each of the port's begins with kPort.
inline constexpr char kPort[] = "Port must be ";
inline constexpr char kPortNotInteger[] = "Port must be an integer";
inline constexpr char kPortOutOfRange[] = "Port must be between 1 and 65535";
inline constexpr char kResolveFailed[] = "Failed to resolve ";
inline constexpr char kNoARecord[] = "No A record found for ";
inline constexpr char kNoAaaaRecord[] = "No AAAA record found for ";
inline constexpr char kStartFailed[] = "Failed to start prober: ";

// The reader knows the port's errors by their common start.
static_assert(std::string_view(kPortNotInteger).starts_with(kPort));
static_assert(std::string_view(kPortOutOfRange).starts_with(kPort));

}  // namespace strings::probe_lines

#endif  // FERROW_STRINGS_PROBE_LINES_H_
