#include "ferrow/probe_loop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ferrow/summary.h"

namespace ferrow {
namespace {

// One scripted connection attempt: whether it connects, how long it takes
// and whether the connection turns out to be the socket's own.
struct Attempt {
  bool ok;
  std::int64_t ns;
  bool itself = false;
};

// What asking whether a connection is the socket's own costs on the fake
// clock: no reply may show it.
constexpr std::int64_t kAskNs = 1000000;

struct Stop {};  // thrown by the fake world to end an endless loop

// A fake world: a clock that only moves when the prober connects or sleeps,
// a connector that plays a script, and a log of everything the prober did.
class FakeWorld {
 public:
  explicit FakeWorld(std::vector<Attempt> script, std::size_t max_events = 1000)
      : script_(script.begin(), script.end()), max_events_(max_events) {}

  ProberIO IO() {
    ProberIO io;
    io.now = [this] {
      Step();
      return clock_;
    };
    io.connect = [this](const inet::Endpoint& to, std::int64_t timeout,
                        platform::SpinWindow spin) {
      Step();
      windows.push_back(spin);
      platform::ConnectResult r;
      if (spin.until_ns > spin.from_ns) r.late_ns = 20000;
      Log("connect " + inet::AddressText(to.address) + ":" +
          std::to_string(to.port) + " " + std::to_string(timeout));
      if (script_.empty()) throw Stop{};
      const Attempt a = script_.front();
      script_.pop_front();
      clock_ += a.ns;
      r.connection.handle = ++handles_;
      r.ok = a.ok;
      if (a.itself) itself_ = r.connection.handle;
      return r;
    };
    io.connected_to_itself = [this](platform::Connection c,
                                    const inet::Endpoint&) {
      Step();
      clock_ += kAskNs;
      return c.handle == itself_;
    };
    io.close = [this](platform::Connection c) {
      Step();
      Log("close " + std::to_string(c.handle));
    };
    io.sleep = [this](std::int64_t ns) {
      Step();
      clock_ += ns;
      Log("sleep " + std::to_string(ns));
    };
    io.write = [this](std::string_view line,
                      const std::function<void()>& count) {
      Step();
      // After the summary the output lock is never released again.
      if (ended) throw Stop{};
      count();
      Log(std::string(line));
    };
    return io;
  }

  // Runs the loop until it returns or the script runs out.
  bool Run(std::int64_t count, bool infinite = false, bool fast = false,
           std::int64_t timeout = 2000000000) {
    Plan plan;
    plan.to = {{127, 0, 0, 1}, 9};
    plan.dial = "127.0.0.1:9";
    plan.timeout_ns = timeout;
    plan.pause_ns = fast ? kFastPauseNs : kPauseNs;
    plan.count = count;
    plan.infinite = infinite;
    try {
      Probe(plan, &tally, &end, IO());
    } catch (const Stop&) {
      return false;
    }
    return true;
  }

  // The connection attempts made, the one that found the script empty
  // included.
  std::size_t Attempts() const {
    std::size_t n = 0;
    for (const std::string& line : log) n += line.rfind("connect ", 0) == 0;
    return n;
  }

  // The main flow's end of the run: the reading of the tally and its
  // summary, one step under the output lock, as Run takes it.
  void End() {
    ended = true;
    log.push_back(SummaryText(tally));
  }

  std::vector<std::string> log;
  std::vector<platform::SpinWindow> windows;  // one per connection attempt
  Tally tally;
  RunEnd end;
  // A stop ends the run as the prober enters its call number stop_at (each
  // call of the world is a step), as if the main flow ran right then.
  std::size_t stop_at = SIZE_MAX;
  std::size_t steps = 0;
  bool ended = false;

 private:
  void Step() {
    if (steps++ == stop_at) End();
  }

  void Log(std::string s) {
    log.push_back(std::move(s));
    if (log.size() > max_events_) throw Stop{};
  }

  std::deque<Attempt> script_;
  std::size_t max_events_;
  std::int64_t clock_ = 1000;
  std::int64_t handles_ = 0;
  std::int64_t itself_ = -1;
};

const std::string kConnect = "connect 127.0.0.1:9 2000000000";
const std::string kPause = "sleep 1000000000";
const std::string kFast = "sleep 150000000";

std::string Fail(int n) { return FailureLine(n, "127.0.0.1:9"); }

TEST(ProbeTest, ThreeFailuresPauseBetweenButNotAfter) {
  FakeWorld w({{false, 300000}, {false, 2000000000}, {false, 5}});
  ASSERT_TRUE(w.Run(3));
  EXPECT_EQ(w.log,
            (std::vector<std::string>{kConnect, Fail(1), kPause, kConnect,
                                      Fail(2), kPause, kConnect, Fail(3)}));
  EXPECT_EQ(w.tally.Probes(), 3);
  EXPECT_EQ(w.tally.Replies(), 0);
  EXPECT_EQ(w.end.Wait(), RunEnd::Ended::kDone);
}

TEST(ProbeTest, DiscardKeepsNumberingAndRaisesThePlannedCount) {
  // First attempt is under the threshold, the next two are replies.
  FakeWorld w({{true, 120000}, {true, 1500000}, {true, 2250000}});
  ASSERT_TRUE(w.Run(2));
  EXPECT_EQ(w.log, (std::vector<std::string>{
                       kConnect, "close 1", kPause,  // discarded, then paced
                       kConnect, "[1] Reply from 127.0.0.1:9: time=1.500ms\n",
                       "close 2", kPause, kConnect,
                       "[2] Reply from 127.0.0.1:9: time=2.250ms\n", "close 3",
                       kPause}));  // a run with discards pauses at the end
  EXPECT_EQ(w.tally.Probes(), 2);
  EXPECT_EQ(w.tally.Replies(), 2);
  EXPECT_EQ(w.tally.ReplyMs().Min(), 1.5);
  EXPECT_EQ(w.tally.ReplyMs().Max(), 2.25);
}

TEST(ProbeTest, ThresholdIsHalfAMillisecond) {
  FakeWorld w({{true, 499999}, {true, 500000}});
  ASSERT_TRUE(w.Run(1));
  EXPECT_EQ(w.tally.Probes(), 1);
  EXPECT_EQ(w.tally.Replies(), 1);
  EXPECT_EQ(w.tally.ReplyMs().Max(), 0.5);
  EXPECT_EQ(w.log[3], kConnect);
  EXPECT_EQ(w.log[4], "[1] Reply from 127.0.0.1:9: time=0.500ms\n");
}

TEST(ProbeTest, FastRefusalIsACountedFailure) {
  FakeWorld w({{false, 1}});
  ASSERT_TRUE(w.Run(1));
  EXPECT_EQ(w.log, (std::vector<std::string>{kConnect, Fail(1)}));
}

// A connection to the socket's own port is nobody's reply, however fast; and
// the question is asked after the clock is read.
TEST(ProbeTest, AConnectionToItselfIsAFailure) {
  struct ItselfCase {
    const char* name;
    std::int64_t ns;
  };
  for (const ItselfCase& c : std::vector<ItselfCase>{
           {"as slow as a reply", 1500000}, {"under the threshold", 100000}}) {
    SCOPED_TRACE(c.name);
    FakeWorld w({{true, c.ns, true}, {true, 2000000}});
    ASSERT_TRUE(w.Run(2));
    EXPECT_EQ(w.log,
              (std::vector<std::string>{
                  kConnect, "close 1", Fail(1), kPause, kConnect,
                  "[2] Reply from 127.0.0.1:9: time=2.000ms\n", "close 2"}));
    EXPECT_EQ(w.tally.Probes(), 2);
    EXPECT_EQ(w.tally.Replies(), 1);
  }
}

TEST(ProbeTest, CountOfZeroOrBelowMakesNoAttempt) {
  for (std::int64_t count :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-2}, INT64_MIN}) {
    SCOPED_TRACE(count);
    FakeWorld w({});
    ASSERT_TRUE(w.Run(count));
    EXPECT_TRUE(w.log.empty());
    EXPECT_EQ(w.end.Wait(), RunEnd::Ended::kDone);
  }
}

TEST(ProbeTest, FastPauseFollowsFailuresAndReplies) {
  FakeWorld w({{false, 1000}, {true, 800000}, {false, 1000}});
  ASSERT_TRUE(w.Run(3, false, true));
  EXPECT_EQ(w.log, (std::vector<std::string>{
                       kConnect, Fail(1), kFast, kConnect,
                       "[2] Reply from 127.0.0.1:9: time=0.800ms\n", "close 2",
                       kFast, kConnect, Fail(3)}));
}

TEST(ProbeTest, TimeoutIsHandedOverUnchanged) {
  for (std::int64_t timeout :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{7}, INT64_MAX}) {
    FakeWorld w({{false, 1}});
    ASSERT_TRUE(w.Run(1, false, false, timeout));
    EXPECT_EQ(w.log[0], "connect 127.0.0.1:9 " + std::to_string(timeout));
  }
}

TEST(ProbeTest, InfiniteIgnoresTheCountAndNeverEnds) {
  FakeWorld w({{false, 1}, {true, 600000}, {true, 1}, {false, 1}, {false, 1}});
  EXPECT_FALSE(w.Run(2, true));  // ends only when the script runs out
  EXPECT_EQ(w.tally.Probes(), 4);
  EXPECT_EQ(w.tally.Replies(), 1);
  EXPECT_EQ(w.log[w.log.size() - 3], Fail(4));
}

TEST(ProbeTest, EveryAttemptDiscardedIsPacedAndSilent) {
  std::vector<Attempt> script(50, Attempt{true, 10000});
  FakeWorld w(script);
  EXPECT_FALSE(w.Run(2));
  EXPECT_EQ(w.tally.Probes(), 0);
  EXPECT_EQ(w.Attempts(), 51u);  // the count of 2 went on rising
  for (std::size_t i = 0; i + 2 < w.log.size(); i += 3) {
    EXPECT_EQ(w.log[i], kConnect);
    EXPECT_EQ(w.log[i + 2], kPause);
  }
}

TEST(ProbeTest, PlannedCountSaturatesAtTheMaximum) {
  FakeWorld w({{true, 1}, {true, 1}, {false, 1}});
  EXPECT_FALSE(w.Run(INT64_MAX));
  EXPECT_EQ(w.Attempts(), 4u);  // no wrap-around ended the loop
  EXPECT_EQ(w.tally.Probes(), 1);
}

// The prober plans each wait from what its own earlier attempts took and
// how late the connector woke for them, with the run's time-out; the
// planning itself is tested in spin_plan_test.cc. Every window the fake
// connector sees, it reports woken 0.02 ms late.
TEST(ProbeTest, SpinWindowFollowsTheRunsOwnReplies) {
  FakeWorld w({{true, 2500000},
               {true, 2500000},
               {false, 2000000},
               {true, 300000},
               {true, 2500000}});
  w.Run(4, false, false, 2500000);
  ASSERT_EQ(w.windows.size(), 5u);
  const std::vector<std::pair<std::int64_t, std::int64_t>> want = {
      {0, 0},              // nothing seen yet
      {2400000, 2500000},  // around the reply, ended by the time-out
      {2480000, 2500000},  // the lead now follows the wake-up seen
      {0, 0},              // after a failure
      {280000, 600000},    // a discarded reply still tells when answers come
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(w.windows[i].from_ns, want[i].first) << i;
    EXPECT_EQ(w.windows[i].until_ns, want[i].second) << i;
  }
}

// Whenever a stop lands, the summary counts exactly the probe lines written
// before it, and no probe line follows it.
TEST(ProbeTest, SummaryAgreesWithTheLinesAboveItWhereverTheStopLands) {
  const std::vector<Attempt> script = {{false, 1000},   {true, 120000},
                                       {true, 1500000}, {false, 2000},
                                       {true, 800000},  {false, 3000}};
  FakeWorld whole(script);
  ASSERT_TRUE(whole.Run(4));
  ASSERT_GT(whole.steps, 20u);
  for (std::size_t at = 0; at <= whole.steps; ++at) {
    SCOPED_TRACE(at);
    FakeWorld w(script);
    w.stop_at = at;
    if (w.Run(4)) {
      if (!w.ended) w.End();  // the done notice came first
    }
    ASSERT_TRUE(w.ended);
    std::size_t summary = w.log.size();
    std::int64_t probes = 0;
    std::int64_t replies = 0;
    for (std::size_t i = 0; i < w.log.size(); ++i) {
      const std::string& line = w.log[i];
      if (line.rfind("Test finished", 0) == 0) {
        summary = i;
      } else if (line.rfind("[", 0) == 0) {
        EXPECT_LT(i, summary) << "a probe line after the summary: " << line;
        ++probes;
        replies += line.find(" Reply from ") != std::string::npos;
      }
    }
    ASSERT_LT(summary, w.log.size());
    EXPECT_EQ(w.log[summary].rfind("Test finished, success " +
                                       std::to_string(replies) + "/" +
                                       std::to_string(probes) + " ",
                                   0),
              0u)
        << w.log[summary];
  }
}

// One probe alone, as a caller other than the loop sees it: the reason of a
// failure, the span of every outcome, and only a reply's connection left
// open (handle 1) for the caller to close.
TEST(ProbeOnceTest, SaysWhatTheAttemptCameTo) {
  struct OnceCase {
    const char* name;
    Attempt attempt;
    probe::Outcome outcome;
    std::string_view reason;
    std::vector<std::string> log;
  };
  const std::vector<OnceCase> cases = {
      {"reply", {true, 1500000}, probe::Outcome::kReply, "", {kConnect}},
      {"too fast",
       {true, 499999},
       probe::Outcome::kFast,
       "",
       {kConnect, "close 1"}},
      {"no answer",
       {false, 2000000000},
       probe::Outcome::kFailure,
       "no connection",
       {kConnect}},
      {"its own socket",
       {true, 1500000, true},
       probe::Outcome::kFailure,
       "connected to itself",
       {kConnect, "close 1"}},
  };
  for (const OnceCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w({c.attempt});
    const probe::Result r = probe::ProbeOnce({{{127, 0, 0, 1}, 9}, 2000000000},
                                             platform::SpinWindow{}, w.IO());
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.elapsed_ns, c.attempt.ns);
    EXPECT_EQ(w.log, c.log);
    EXPECT_EQ(r.connection.handle,
              c.outcome == probe::Outcome::kReply ? 1 : -1);
  }
}

TEST(ProbeLinesTest, Formats) {
  EXPECT_EQ(ReplyLine(12, "[::1]:443", 10123456),
            "[12] Reply from [::1]:443: time=10.123ms\n");
  EXPECT_EQ(ReplyLine(1, "1.2.3.4:80", 999999999400),
            "[1] Reply from 1.2.3.4:80: time=999999.999ms\n");
  EXPECT_EQ(FailureLine(9223372036854775807, "[::1]:1"),
            "[9223372036854775807] Connection to [::1]:1 failed: timeout\n");
}

}  // namespace
}  // namespace ferrow
