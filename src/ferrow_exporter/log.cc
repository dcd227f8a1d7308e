#include "ferrow_exporter/log.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "ferrow_exporter/fleet.h"
#include "platform/clock.h"
#include "platform/output.h"

namespace ferrow_exporter {
namespace {

constexpr std::array<std::string_view, 4> kLevelNames = {"debug", "info",
                                                         "warn", "error"};

constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

// The length of the well-formed UTF-8 sequence at the start of s (RFC
// 3629: no overlong forms, no surrogates, at most U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view s) {
  const auto at = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  const unsigned char b = at(0);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  if (b >= 0xc2 && b <= 0xdf) {
    n = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 3;
    if (b == 0xe0) lo = 0xa0;
    if (b == 0xed) hi = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4;
    if (b == 0xf0) lo = 0x90;
    if (b == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < n || at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
  }
  return n;
}

bool NeedsQuotes(std::string_view v) {
  for (std::size_t i = 0; i < v.size();) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7f) return true;
    const std::size_t n = Utf8Length(v.substr(i));
    if (n == 0) return true;
    i += n;
  }
  return false;
}

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// civil_from_days): no time zone or library state is involved.
void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

void AppendDigits(std::string* out, std::int64_t v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) {
    out->append(static_cast<std::size_t>(width) - digits.size(), '0');
  }
  *out += digits;
}

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view word) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (word == kLevelNames[i]) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

std::string_view LevelName(LogLevel level) {
  return kLevelNames[static_cast<std::size_t>(level)];
}

std::string LogfmtValue(std::string_view v) {
  if (!NeedsQuotes(v)) return std::string(v);
  std::string out = "\"";
  out.reserve(v.size() + 2);
  for (std::size_t i = 0; i < v.size();) {
    const auto c = static_cast<unsigned char>(v[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else if (const std::size_t n = Utf8Length(v.substr(i)); n == 0) {
          out += kReplacement;
        } else {
          out.append(v.substr(i, n));
          i += n;
          continue;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string Rfc3339Ms(std::int64_t unix_ms) {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  std::int64_t days = unix_ms / kMsPerDay;
  std::int64_t ms = unix_ms % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  std::string out;
  out.reserve(24);
  AppendDigits(&out, year, 4);
  out += '-';
  AppendDigits(&out, month, 2);
  out += '-';
  AppendDigits(&out, day, 2);
  out += 'T';
  AppendDigits(&out, ms / 3'600'000, 2);
  out += ':';
  AppendDigits(&out, ms / 60'000 % 60, 2);
  out += ':';
  AppendDigits(&out, ms / 1000 % 60, 2);
  out += '.';
  AppendDigits(&out, ms % 1000, 3);
  out += 'Z';
  return out;
}

std::string LogfmtLine(std::int64_t unix_ms, LogLevel level,
                       std::string_view msg,
                       const std::vector<LogField>& fields) {
  std::string line = "ts=" + Rfc3339Ms(unix_ms) +
                     " level=" + std::string(LevelName(level)) +
                     " msg=" + LogfmtValue(msg);
  for (const LogField& f : fields) {
    line += ' ';
    line += f.first;
    line += '=';
    line += LogfmtValue(f.second);
  }
  line += '\n';
  return line;
}

struct Logger::Queue {
  explicit Queue(LogSink s, std::size_t most)
      : sink(std::move(s)), most(most) {}

  // A line, by its caller or by the writer as running says.
  void Put(std::string line);
  // The line that tells of the lines dropped since the last one queued;
  // the lock held.
  void TellDropped();
  // The writer's loop.
  void Write();

  const LogSink sink;
  const std::size_t most;
  std::mutex m;
  std::condition_variable put;      // a line is queued, or the end
  std::condition_variable written;  // the queue is empty and no line out
  std::deque<std::string> lines;
  std::size_t bytes = 0;      // in lines
  std::uint64_t dropped = 0;  // since the last line queued
  bool running = false;       // the writer takes the lines
  bool writing = false;       // a line is in the writer's hands
  bool ending = false;        // the writer takes no more
};

void Logger::Queue::TellDropped() {
  std::string told =
      LogfmtLine(platform::UnixNowMs(), LogLevel::kWarn, "log lines dropped",
                 {{"count", std::to_string(dropped)}});
  const std::size_t size = told.size();
  lines.push_back(std::move(told));
  bytes += size;
  dropped = 0;
}

void Logger::Queue::Put(std::string line) {
  {
    const std::lock_guard<std::mutex> hold(m);
    if (running) {
      // A line alone always fits: one longer than the room is not lost.
      constexpr std::size_t kTold = 96;  // the dropped line's, at most
      const std::size_t need = line.size() + (dropped > 0 ? kTold : 0);
      if (!lines.empty() && bytes + need > most) {
        ++dropped;
        return;
      }
      if (dropped > 0) TellDropped();
      bytes += line.size();
      lines.push_back(std::move(line));
      put.notify_one();
      return;
    }
  }
  sink(line);
}

void Logger::Queue::Write() {
  std::unique_lock<std::mutex> lock(m);
  for (;;) {
    put.wait(lock, [this] { return ending || !lines.empty(); });
    // What is still queued at the end was given up by the logger.
    if (ending) return;
    std::string line = std::move(lines.front());
    lines.pop_front();
    bytes -= line.size();
    writing = true;
    lock.unlock();
    try {
      sink(line);
    } catch (const std::bad_alloc&) {
      // Lost, as a line that cannot be written is.
    }
    lock.lock();
    writing = false;
    if (lines.empty()) written.notify_all();
  }
}

Logger::Logger(LogLevel least, LogSink sink, std::size_t most_bytes,
               std::int64_t drain_ns)
    : least_(least),
      drain_ns_(drain_ns),
      queue_(std::make_shared<Queue>(
          sink ? std::move(sink) : LogSink([](std::string_view line) {
            platform::WriteErr(line);
          }),
          most_bytes)) {}

Logger::~Logger() {
  if (!writer_.joinable()) return;
  {
    const std::lock_guard<std::mutex> hold(queue_->m);
    if (queue_->dropped > 0) {
      try {
        queue_->TellDropped();
        queue_->put.notify_one();
      } catch (const std::bad_alloc&) {
        // Untold: the end goes on.
      }
    }
  }
  Drain(drain_ns_);
  bool stuck = false;
  {
    const std::lock_guard<std::mutex> hold(queue_->m);
    queue_->ending = true;
    queue_->running = false;
    stuck = queue_->writing;
  }
  queue_->put.notify_one();
  // A write that never ends (a full pipe nobody reads) must not keep the
  // process from ending: the thread keeps the queue alive as long as it is.
  if (stuck) {
    writer_.detach();
  } else {
    writer_.join();
  }
}

bool Logger::StartWriter() {
  if (writer_.joinable()) return true;
  try {
    writer_ = std::thread([queue = queue_] { queue->Write(); });
  } catch (const std::system_error&) {
    return false;
  }
  const std::lock_guard<std::mutex> hold(queue_->m);
  queue_->running = true;
  return true;
}

bool Logger::Drain(std::int64_t wait_ns) const {
  std::unique_lock<std::mutex> lock(queue_->m);
  return queue_->written.wait_for(
      lock, std::chrono::nanoseconds(wait_ns),
      [this] { return queue_->lines.empty() && !queue_->writing; });
}

void Logger::Log(LogLevel level, std::string_view msg,
                 std::initializer_list<LogField> fields) const {
  if (!Enabled(level)) return;
  Log(level, msg, std::vector<LogField>(fields));
}

void Logger::Log(LogLevel level, std::string_view msg,
                 const std::vector<LogField>& fields) const {
  if (!Enabled(level)) return;
  queue_->Put(LogfmtLine(platform::UnixNowMs(), level, msg, fields));
}

std::optional<LogEvent> NoteLookup(LookupState& state, std::string_view target,
                                   const AddressReport& report) {
  if (!report.named) return std::nullopt;
  // The line is made before the state changes: out of memory, neither is.
  std::optional<LogEvent> e;
  if (!report.ok) {
    if (state.failing) return std::nullopt;
    e = LogEvent{LogLevel::kWarn,
                 "lookup failed",
                 {{"target", std::string(target)}, {"err", report.error}}};
    state.failing = true;
    return e;
  }
  if (report.address.empty()) return std::nullopt;
  if (!state.failing && state.address == report.address) return std::nullopt;
  e = LogEvent{LogLevel::kDebug,
               "lookup resolved",
               {{"target", std::string(target)},
                {"address", inet::AddressText(report.address)}}};
  if (state.failing) {
    e->level = LogLevel::kInfo;
    e->msg = "lookup recovered";
  } else if (!state.address.empty()) {
    e->level = LogLevel::kInfo;
    e->msg = "address changed";
    e->fields.emplace_back("previous", inet::AddressText(state.address));
  }
  inet::Address next = report.address;
  state.address.swap(next);
  state.failing = false;
  return e;
}

}  // namespace ferrow_exporter
