#include "ferrow_exporter/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ferrow_exporter/fleet.h"

namespace ferrow_exporter {
namespace {

TEST(LogfmtTest, Values) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"192.0.2.1:443", "192.0.2.1:443"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"/tmp/t:3", "/tmp/t:3"},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      // A backslash alone needs no quotes; in quotes it is escaped.
      {"a\\b", "a\\b"},
      {"a \\b", "\"a \\\\b\""},
      {"line\nnext", "\"line\\nnext\""},
      {"cr\rtab\t", "\"cr\\rtab\\t\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"bell\x07", "\"bell\\u0007\""},
      {"del\x7f", "\"del\\u007f\""},
      {"esc\x1b[0m", "\"esc\\u001b[0m\""},
      // UTF-8 passes as it is; a byte that is not UTF-8 is U+FFFD.
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe2\x82\xac 5", "\"\xe2\x82\xac 5\""},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"cut\xc3", "\"cut\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong
      {"\xed\xa0\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogfmtValue(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(LogfmtTest, Times) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {1798947600123, "2027-01-03T03:40:00.123Z"},
      {4107542399999, "2100-02-28T23:59:59.999Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rfc3339Ms(c.ms), c.text) << c.ms;
}

TEST(LogfmtTest, Lines) {
  EXPECT_EQ(LogfmtLine(1798947600123, LogLevel::kWarn, "lookup failed",
                       {{"target", "a.test:443"}, {"err", "no such host"}}),
            "ts=2027-01-03T03:40:00.123Z level=warn msg=\"lookup failed\" "
            "target=a.test:443 err=\"no such host\"\n");
  EXPECT_EQ(LogfmtLine(0, LogLevel::kInfo, "started", {}),
            "ts=1970-01-01T00:00:00.000Z level=info msg=started\n");
}

TEST(LogfmtTest, Levels) {
  for (const LogLevel l :
       {LogLevel::kDebug, LogLevel::kInfo, LogLevel::kWarn, LogLevel::kError}) {
    EXPECT_EQ(ParseLogLevel(LevelName(l)), l);
  }
  for (const char* word : {"", "INFO", "warning", "err", "info "}) {
    EXPECT_EQ(ParseLogLevel(word), std::nullopt) << word;
  }
  const Logger warn(LogLevel::kWarn);
  EXPECT_FALSE(warn.Enabled(LogLevel::kInfo));
  EXPECT_TRUE(warn.Enabled(LogLevel::kWarn));
  EXPECT_TRUE(warn.Enabled(LogLevel::kError));
}

AddressReport Found(inet::Address a) {
  AddressReport r;
  r.named = true;
  r.address = std::move(a);
  return r;
}

AddressReport Failed(inet::Address kept) {
  AddressReport r = Found(std::move(kept));
  r.ok = false;
  r.error = "Failed to resolve a.test: lookup a.test: no such host";
  return r;
}

// What a run of lookups of one name logs: one line a change.
TEST(LookupLogTest, OnlyChanges) {
  const inet::Address one = {192, 0, 2, 1}, two = {192, 0, 2, 2};
  const struct {
    const char* what;
    std::vector<AddressReport> reports;
    std::vector<std::string> said;  // "level msg key=value..."
  } cases[] = {
      {"found, again and again",
       {Found(one), Found(one), Found(one)},
       {"debug lookup resolved target=a.test:443 address=192.0.2.1"}},
      {"a new address",
       {Found(one), Found(two), Found(two)},
       {"debug lookup resolved target=a.test:443 address=192.0.2.1",
        "info address changed target=a.test:443 address=192.0.2.2 "
        "previous=192.0.2.1"}},
      {"failing, then mended",
       {Found(one), Failed(one), Failed(one), Failed(one), Found(one),
        Found(one)},
       {"debug lookup resolved target=a.test:443 address=192.0.2.1",
        "warn lookup failed target=a.test:443 err=Failed to resolve a.test: "
        "lookup a.test: no such host",
        "info lookup recovered target=a.test:443 address=192.0.2.1"}},
      {"mended at another address",
       {Found(one), Failed(one), Found(two)},
       {"debug lookup resolved target=a.test:443 address=192.0.2.1",
        "warn lookup failed target=a.test:443 err=Failed to resolve a.test: "
        "lookup a.test: no such host",
        "info lookup recovered target=a.test:443 address=192.0.2.2"}},
      {"failing from the first",
       {Failed({}), Failed({}), Found(one)},
       {"warn lookup failed target=a.test:443 err=Failed to resolve a.test: "
        "lookup a.test: no such host",
        "info lookup recovered target=a.test:443 address=192.0.2.1"}},
      {"a literal's address", {AddressReport{false, true, 0, one, ""}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LookupState state;
    std::vector<std::string> said;
    for (const AddressReport& r : c.reports) {
      const std::optional<LogEvent> e = NoteLookup(state, "a.test:443", r);
      if (!e) continue;
      std::string line(LevelName(e->level));
      line.append(" ").append(e->msg);
      for (const LogField& f : e->fields) {
        line.append(" ").append(f.first).append("=").append(f.second);
      }
      said.push_back(line);
    }
    EXPECT_EQ(said, c.said);
  }
}

// A sink that keeps the lines it is given, and that can be held shut: a
// line then waits at it, as a write to a full pipe nobody reads does.
class Gate {
 public:
  static constexpr auto kBound = std::chrono::seconds(10);

  explicit Gate(bool shut) : shut_(shut) {}

  // For a logger: the gate stays as long as its sink, whichever goes last.
  static LogSink SinkOf(const std::shared_ptr<Gate>& gate) {
    return [gate](std::string_view line) { gate->Take(line); };
  }

  // Whether a line came to the gate while it is shut, within the bound.
  bool Waited() {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, kBound, [this] { return waiting_ > 0; });
  }

  void Open() {
    const std::lock_guard<std::mutex> hold(m_);
    shut_ = false;
    changed_.notify_all();
  }

  // The lines through, each without its time: "level=... msg=...".
  std::vector<std::string> Said() {
    const std::lock_guard<std::mutex> hold(m_);
    std::vector<std::string> said;
    for (const std::string& line : lines_) {
      const std::size_t after = line.find(' ');
      EXPECT_TRUE(line.starts_with("ts=") && line.ends_with("\n") &&
                  after != std::string::npos)
          << line;
      said.push_back(line.substr(after + 1, line.size() - after - 2));
    }
    return said;
  }

 private:
  void Take(std::string_view line) {
    std::unique_lock<std::mutex> lock(m_);
    ++waiting_;
    changed_.notify_all();
    // Bounded, so that a logger that waits for it fails, not hangs.
    changed_.wait_for(lock, kBound, [this] { return !shut_; });
    --waiting_;
    lines_.emplace_back(line);
  }

  std::mutex m_;
  std::condition_variable changed_;
  bool shut_;
  int waiting_ = 0;
  std::vector<std::string> lines_;
};

// Two digits, so that the numbered lines are all of one length.
std::string TwoDigits(int n) {
  const char digits[] = {static_cast<char>('0' + n / 10 % 10),
                         static_cast<char>('0' + n % 10), '\0'};
  return digits;
}

std::string Numbered(int n) { return "level=info msg=line n=" + TwoDigits(n); }

void LogNumbered(const Logger& log, int from, int to) {
  for (int n = from; n < to; ++n) {
    log.Log(LogLevel::kInfo, "line", {{"n", TwoDigits(n)}});
  }
}

// The bytes of one numbered line.
std::size_t LineBytes() {
  return LogfmtLine(0, LogLevel::kInfo, "line", {{"n", "00"}}).size();
}

TEST(LogQueueTest, CallerWritesUntilTheWriterStarts) {
  const auto gate = std::make_shared<Gate>(false);
  Logger log(LogLevel::kInfo, Gate::SinkOf(gate));
  LogNumbered(log, 0, 1);
  log.Log(LogLevel::kDebug, "below the level");
  EXPECT_EQ(gate->Said(), std::vector<std::string>{Numbered(0)});
  ASSERT_TRUE(log.StartWriter());
  LogNumbered(log, 1, 2);
  ASSERT_TRUE(log.Drain(std::chrono::nanoseconds(Gate::kBound).count()));
  EXPECT_EQ(gate->Said(), (std::vector<std::string>{Numbered(0), Numbered(1)}));
}

// Lines from several threads at once: each thread's in its order, none
// lost or cut while there is room.
TEST(LogQueueTest, KeepsEachThreadsOrder) {
  constexpr std::size_t kThreads = 4, kLines = 200;
  const auto gate = std::make_shared<Gate>(false);
  {
    Logger log(LogLevel::kInfo, Gate::SinkOf(gate),
               kThreads * kLines * (LineBytes() + 8));
    ASSERT_TRUE(log.StartWriter());
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (std::size_t n = 0; n < kLines; ++n) {
          log.Log(LogLevel::kInfo, "line",
                  {{"t", std::to_string(t)}, {"n", std::to_string(n)}});
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }  // the end writes what is queued
  std::vector<std::size_t> next(kThreads, 0);
  const std::vector<std::string> said = gate->Said();
  ASSERT_EQ(said.size(), kThreads * kLines);
  for (const std::string& line : said) {
    const auto t = static_cast<std::size_t>(line[line.find(" t=") + 3] - '0');
    ASSERT_LT(t, kThreads) << line;
    EXPECT_EQ(line, "level=info msg=line t=" + std::to_string(t) +
                        " n=" + std::to_string(next[t]));
    ++next[t];
  }
}

// With the sink stuck, lines are queued up to the bound, then dropped and
// counted; the next line queued once there is room comes after the count.
TEST(LogQueueTest, DropsPastTheBoundAndTellsHowMany) {
  const auto gate = std::make_shared<Gate>(true);
  Logger log(LogLevel::kInfo, Gate::SinkOf(gate), 4 * LineBytes());
  ASSERT_TRUE(log.StartWriter());
  LogNumbered(log, 0, 1);
  ASSERT_TRUE(gate->Waited());  // the writer holds line 0 at the gate
  // Log returns while the sink does not: 1 to 4 fill the room, 5 to 9 are
  // dropped.
  std::future<void> logged =
      std::async(std::launch::async, [&log] { LogNumbered(log, 1, 10); });
  const bool returned =
      logged.wait_for(Gate::kBound) == std::future_status::ready;
  EXPECT_TRUE(returned);
  EXPECT_EQ(gate->Said(), std::vector<std::string>{});
  gate->Open();
  logged.wait();
  ASSERT_TRUE(log.Drain(std::chrono::nanoseconds(Gate::kBound).count()));
  LogNumbered(log, 10, 11);
  ASSERT_TRUE(log.Drain(std::chrono::nanoseconds(Gate::kBound).count()));
  EXPECT_EQ(gate->Said(),
            (std::vector<std::string>{
                Numbered(0), Numbered(1), Numbered(2), Numbered(3), Numbered(4),
                "level=warn msg=\"log lines dropped\" count=5", Numbered(10)}));
}

// The end tells of lines dropped since the last one, and waits for the
// queue as long as it is let: a sink that never comes back is left behind.
TEST(LogQueueTest, TheEndIsBounded) {
  const struct {
    const char* what;
    bool stuck;
    std::vector<std::string> said;
  } cases[] = {
      {"drained",
       false,
       {Numbered(0), Numbered(1), Numbered(2),
        "level=warn msg=\"log lines dropped\" count=1"}},
      // What is still queued when the wait ends is lost.
      {"stuck", true, {Numbered(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto gate = std::make_shared<Gate>(true);
    auto log = std::make_unique<Logger>(
        LogLevel::kInfo, Gate::SinkOf(gate), 2 * LineBytes(),
        c.stuck ? 100'000'000 : std::chrono::nanoseconds(Gate::kBound).count());
    ASSERT_TRUE(log->StartWriter());
    LogNumbered(*log, 0, 1);
    ASSERT_TRUE(gate->Waited());
    LogNumbered(*log, 1, 4);  // 3 is dropped
    if (!c.stuck) gate->Open();
    std::future<void> ended =
        std::async(std::launch::async, [&log] { log.reset(); });
    const bool returned =
        ended.wait_for(Gate::kBound) == std::future_status::ready;
    EXPECT_TRUE(returned);
    gate->Open();
    ended.wait();
    // The writer let go of the sink once it came back.
    for (int i = 0; i < 1000 && gate.use_count() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gate.use_count(), 1);
    EXPECT_EQ(gate->Said(), c.said);
  }
}

}  // namespace
}  // namespace ferrow_exporter
