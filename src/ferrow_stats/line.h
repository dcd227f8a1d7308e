#ifndef FERROW_FERROW_STATS_LINE_H_
#define FERROW_FERROW_STATS_LINE_H_

#include <cstdint>
#include <string_view>

namespace ferrow_stats {

// What one line of ferrow's output is.
enum class LineKind {
  kReply,        // "[n] Reply from ADDR: time=T.TTTms"
  kFailure,      // "[n] Connection to ADDR failed: REASON"
  kInterrupted,  // "Test interrupted by user"
  kFinished,     // "Test finished, success R/P (X.XX%)"
  kError,        // why ferrow made no probe: an error, or its usage text
  kOther,        // any other line ferrow prints: blank, address, version
  kForeign,      // not a line of ferrow's
};

struct Line {
  LineKind kind = LineKind::kForeign;
  // For a reply: the time as printed, in whole microseconds (three decimals
  // of a millisecond), so no rounding happens between input and statistics.
  // A time of 10^12 ms or more makes the line foreign.
  std::int64_t micros = 0;
  // For a probe line: its number, the n of "[n]", and ADDR as printed
  // (HOST:PORT), a view into the text given to ParseLine.
  std::int64_t number = 0;
  std::string_view target;
};

// Classifies one line, given without its line feed; a trailing carriage
// return is ignored.
Line ParseLine(std::string_view text);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_LINE_H_
