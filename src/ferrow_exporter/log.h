#ifndef FERROW_FERROW_EXPORTER_LOG_H_
#define FERROW_FERROW_EXPORTER_LOG_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// Where a logger's lines go: standard error, or a test's own. Each call is
// one whole line, to be written in one write.
using LogSink = std::function<void(std::string_view line)>;

// Room for the lines waiting to be written: a stalled standard error costs
// this much memory at most.
inline constexpr std::size_t kLogQueueBytes = std::size_t{64} * 1024;
// How long the end waits for the lines still waiting: well within the
// stop's grace.
inline constexpr std::int64_t kLogDrainNs = 1'000'000'000;

// Writes the lines at its level and above, each in one write; from any
// thread. Once StartWriter has run, a caller never waits for the sink: its
// line waits, in order, in a queue of at most most_bytes for a thread of
// the logger's own that writes them. A line that finds the queue full is
// dropped and counted, and the next one queued comes after a line that
// tells how many were (level=warn msg="log lines dropped" count=N). Before
// StartWriter, or if its thread could not start, the caller writes. A line
// that cannot be written is lost: the service goes on.
class Logger {
 public:
  // No sink: standard error.
  explicit Logger(LogLevel least, LogSink sink = {},
                  std::size_t most_bytes = kLogQueueBytes,
                  std::int64_t drain_ns = kLogDrainNs);
  // Waits at most drain_ns for the lines queued to be written, then leaves
  // the thread, if it is still stuck in a write, to the process's end.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Starts the writing thread, with the calling thread's signal mask;
  // false if it could not start (the callers then write).
  bool StartWriter();
  // Waits at most wait_ns for the lines queued so far to be written;
  // whether they were.
  bool Drain(std::int64_t wait_ns) const;

  bool Enabled(LogLevel level) const { return level >= least_; }
  void Log(LogLevel level, std::string_view msg,
           std::initializer_list<LogField> fields = {}) const;
  void Log(LogLevel level, std::string_view msg,
           const std::vector<LogField>& fields) const;

 private:
  struct Queue;
  const LogLevel least_;
  const std::int64_t drain_ns_;
  // Shared with the thread, which may outlive the logger.
  const std::shared_ptr<Queue> queue_;
  std::thread writer_;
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
