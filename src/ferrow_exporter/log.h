#ifndef FERROW_FERROW_EXPORTER_LOG_H_
#define FERROW_FERROW_EXPORTER_LOG_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inet/address.h"

// The exporter's log on standard error, in logfmt as the Prometheus
// ecosystem's programs write it: `ts=... level=... msg=... key=value`.
namespace ferrow_exporter {

struct AddressReport;

enum class LogLevel { kDebug, kInfo, kWarn, kError };

// "debug", "info", "warn" or "error"; nothing for any other word.
std::optional<LogLevel> ParseLogLevel(std::string_view word);
std::string_view LevelName(LogLevel level);

// One key's value as written: bare when it can be, else in double quotes
// with `"`, `\` and control characters escaped (\n, \r, \t, \u00XX) and a
// byte that is not UTF-8 written as U+FFFD; UTF-8 text passes as it is.
// An empty value is bare: `key=`.
std::string LogfmtValue(std::string_view value);

// Milliseconds since the Unix epoch as RFC 3339 in UTC:
// 2027-01-03T03:40:00.123Z.
std::string Rfc3339Ms(std::int64_t unix_ms);

// A key of the code's own (no quoting needed) and its value.
using LogField = std::pair<std::string_view, std::string>;

// A whole line with its "\n": ts, level and msg, then the fields in order.
std::string LogfmtLine(std::int64_t unix_ms, LogLevel level,
                       std::string_view msg,
                       const std::vector<LogField>& fields);

// Writes the lines at its level and above, each in one write; from any
// thread. A line that cannot be written is lost: the service goes on.
class Logger {
 public:
  explicit Logger(LogLevel least) : least_(least) {}
  bool Enabled(LogLevel level) const { return level >= least_; }
  void Log(LogLevel level, std::string_view msg,
           std::initializer_list<LogField> fields = {}) const;
  void Log(LogLevel level, std::string_view msg,
           const std::vector<LogField>& fields) const;

 private:
  const LogLevel least_;
};

// What was last told of a name's lookups, kept with its target so that
// only a change is logged, not every lookup.
struct LookupState {
  bool failing = false;   // the last lookup failed, and that was told
  inet::Address address;  // the last one told; empty: none yet
};

// A line to log.
struct LogEvent {
  LogLevel level = LogLevel::kInfo;
  std::string msg;
  std::vector<LogField> fields;
};

// The line that a name's lookup report brings, if any, and the state
// after it: a failure after a success (or as the first lookup), a
// success after a failure, and a first or new address. A literal's
// report brings none.
std::optional<LogEvent> NoteLookup(LookupState& state, std::string_view target,
                                   const AddressReport& report);

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_LOG_H_
