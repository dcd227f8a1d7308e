/*
 * Drives Step through scripted events on a made-up nanosecond clock, with no real timer, socket or
 * thread, and compares the actions it returns with those each script expects. Describe turns a
 * step's actions into text such as "late 1, start", so the tables read as transcripts and the
 * order of actions counts. Play runs one script, carrying the life each step returns into the next
 * step, and hands back the last one so that its phase and what it knows can be checked too. The
 * second test calls Step directly, to show how the first probes of several targets added together
 * are spread.
 */
#include "ferrow_exporter/life.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ferrow_exporter {
namespace {

// Nanoseconds in a millisecond. Times, intervals and slack here are all in nanoseconds; the few
// values written as N * 1000 are N microseconds, so 8100 * 1000 is 8.1 ms.
constexpr std::int64_t kMs = 1000000;

using E = LifeEvent;

// Only whole milliseconds are shortened; the rest is printed to the nanosecond, so a time off by
// one cannot be rounded into a match. 120 * kMs gives "120ms", 110 * kMs + 1 gives "110000001ns",
// and 0 gives "0ms".
std::string Time(std::int64_t ns) {
  return ns % kMs == 0 ? std::to_string(ns / kMs) + "ms"
                       : std::to_string(ns) + "ns";
}

// A step's actions as the table writes them.
std::string Describe(const LifeActions& actions) {
  // Stays empty for a step with no actions, which is what a beat with "" as its text expects.
  std::string out;
  for (const LifeAction& a : actions.All()) {
    // The comma goes before each action but the first, in the order the step gave them, so
    // "expire, arm 300ms" does not match the same two actions swapped.
    if (!out.empty()) out += ", ";
    // There is no default: a new kind needs a case here, or it adds no text of its own and cannot
    // be told apart in the tables.
    switch (a.kind) {
      case LifeAction::Kind::kArm:
        // For an arm, n is a point on the clock, not a delay: a probe launched at 100 ms with the
        // next one due at 200 ms gives "arm 200ms".
        out += "arm " + Time(a.n);
        break;
      case LifeAction::Kind::kDisarm:
        out += "disarm";
        break;
      case LifeAction::Kind::kStart:
        out += "start";
        break;
      case LifeAction::Kind::kExpire:
        // The deadline has passed, but the probe is not over: its report comes with the Ended
        // event that follows, and until then the phase stays in flight.
        out += "expire";
        break;
      case LifeAction::Kind::kCancel:
        // Comes when a target goes while its probe is in flight: "cancel, forget, disarm". With no
        // probe in flight the same event gives just "forget, disarm".
        out += "cancel";
        break;
      case LifeAction::Kind::kLate:
        // For a late, n counts due times and is not a duration: woken at 350 ms with an interval
        // of 100 ms, the due times 0, 100, 200 and 300 give "late 4".
        out += "late " + std::to_string(a.n);
        break;
      case LifeAction::Kind::kSkip:
        out += "skip";
        break;
      case LifeAction::Kind::kReport:
        out += "report";
        break;
      case LifeAction::Kind::kNoAddress:
        // A probe that fails for want of an address, without a start. It comes for a probe held
        // when the first lookup fails, and then at each due time until an address is found.
        out += "no address";
        break;
      case LifeAction::Kind::kUseAddress:
        out += "use address";
        break;
      case LifeAction::Kind::kTell:
        // Goes with a lookup's answer whether it found an address or not; "use address" comes
        // before it only when there is one to use.
        out += "tell";
        break;
      case LifeAction::Kind::kForget:
        out += "forget";
        break;
    }
  }
  return out;
}

// One event at a time on the fake clock, and what the step must say.
struct Beat {
  // Absolute, and free to go back: two scripts add a target at 10 ms and then wake it at 8.1 or
  // 7.9 ms, to place the wake just ahead of the due time.
  std::int64_t at;
  LifeEvent event;
  // The whole of Describe's text for this step, compared exactly; "" means the step must ask for
  // nothing.
  const char* want;
};

struct Case {
  const char* name;
  std::int64_t interval;
  std::vector<Beat> beats;
  Phase phase;  // at the end
  Knows knows;
  // Last and with a default, so that a case that needs no slack can leave it out. It moves due
  // times only: with 2 ms, a probe due at 10 ms starts at 8.1 ms but not at 7.9 ms, while a
  // deadline of 60 ms does not expire at 59 ms.
  std::int64_t slack = 0;  // the loop's, as Step takes it
};

// Steps a life through beats, as the loop would: a start is the step's
// last action and leaves the life waiting for the loop's answer.
Life Play(const Case& c) {
  // A life nothing has happened to yet; the first beat of each script adds the target.
  Life life;
  for (std::size_t i = 0; i < c.beats.size(); ++i) {
    const Beat& b = c.beats[i];
    const LifeStep s = Step(life, b.event, b.at, c.interval, c.slack);
    // EXPECT, not ASSERT: ASSERT needs a function that returns void, and going on shows the later
    // beats as well. After one wrong beat those may fail just because the life has already
    // strayed.
    EXPECT_EQ(Describe(s.actions), b.want)
        << c.name << ", beat " << i << " at " << Time(b.at);
    // Kept in a variable because it is read twice; the test for empty must come first, as back()
    // on an empty sequence is undefined.
    const auto all = s.actions.All();
    const bool starts =
        !all.empty() && all.back().kind == LifeAction::Kind::kStart;
    // Checked both ways: a start that is not the last action fails, and so does a life left in
    // kStarting without one. That is why the beat after a "start" in the tables is either Launched
    // or Ended.
    EXPECT_EQ(starts, s.life.phase == Phase::kStarting)
        << c.name << ", beat " << i;
    // The next event must meet the life this step left behind; without this each beat would act on
    // a target that was never added.
    life = s.life;
  }
  return life;
}

// The timer is armed for whichever comes first, the next due time or the deadline given to
// Launched. With a deadline of 250 ms and an interval of 100 ms it goes 100, 200, 250, then 300. A
// due time that finds a probe with 150 ms still to run is counted late at once, but one at 200 ms
// with a deadline of 201 ms is put off: the probe starts when the old one ends, on time at 202 ms,
// late at 211 ms.
TEST(LifeTest, WhatEachEventComesTo) {
  // For targets that can be probed from the start. With kPending the first probe is held until a
  // lookup answers, and with kNothing each due time gives "no address".
  const Knows addr = Knows::kAddress;
  // Each row is the name, the interval, the beats, the last phase, what is known at the end and,
  // if needed, the slack. Added takes the target's index and the number of targets, which set its
  // share of the interval: Added(1, 2) at 70 ms with an interval of 100 ms is first due at 120 ms.
  const std::vector<Case> cases = {
      {"on time, then every interval",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Launched(300 * kMs), "arm 100ms"},
        {2 * kMs, E::Ended(End::kReport), "report"},
        {100 * kMs, E::Wake(), "start"},
        {100 * kMs, E::Launched(400 * kMs), "arm 200ms"}},
       Phase::kInFlight,
       addr},
      {"10 ms after its due time is on time, just past it late",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {10 * kMs, E::Wake(), "start"},
        {10 * kMs, E::Launched(310 * kMs), "arm 100ms"},
        {11 * kMs, E::Ended(End::kReport), "report"},
        {110 * kMs + 1, E::Wake(), "late 1, start"},
        {110 * kMs + 1, E::Launched(410 * kMs + 1), "arm 200ms"}},
       Phase::kInFlight,
       addr},
      // Probes that hang for 250 ms, due every 100 ms: one in flight at a
      // time, reports 300 ms apart, four due times late by the second.
      {"due while the probe in flight lasts past it: skipped, late",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Launched(250 * kMs), "arm 100ms"},
        {100 * kMs, E::Wake(), "late 1, arm 200ms"},
        {200 * kMs, E::Wake(), "late 1, arm 250ms"},
        {250 * kMs, E::Wake(), "expire, arm 300ms"},
        {251 * kMs, E::Ended(End::kReport), "report"},
        {300 * kMs, E::Wake(), "start"},
        {300 * kMs, E::Launched(550 * kMs), "arm 400ms"},
        {400 * kMs, E::Wake(), "late 1, arm 500ms"},
        {500 * kMs, E::Wake(), "late 1, arm 550ms"},
        {550 * kMs, E::Wake(), "expire, arm 600ms"},
        {551 * kMs, E::Ended(End::kReport), "report"}},
       Phase::kIdle,
       addr},
      // The defaults' shape: each probe times out just as the next is due.
      {"a time-out as long as the interval: the next probe waits for it",
       200 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {1 * kMs, E::Launched(201 * kMs), "arm 200ms"},
        {200 * kMs, E::Wake(), "arm 201ms"},
        {201 * kMs, E::Wake(), "expire, arm 400ms"},
        {202 * kMs, E::Ended(End::kReport), "report, start"},
        {202 * kMs, E::Launched(402 * kMs), ""}},
       Phase::kInFlight,
       addr},
      {"the probe waited for, started past 10 ms after its due time, late",
       200 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {1 * kMs, E::Launched(201 * kMs), "arm 200ms"},
        {200 * kMs, E::Wake(), "arm 201ms"},
        {201 * kMs, E::Wake(), "expire, arm 400ms"},
        {211 * kMs, E::Ended(End::kReport), "report, late 1, start"},
        {211 * kMs, E::Launched(411 * kMs), ""}},
       Phase::kInFlight,
       addr},
      {"a stall of 3.5 intervals: the due times passed skipped, each late",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {350 * kMs, E::Wake(), "late 4, start"},
        {350 * kMs, E::Launched(650 * kMs), "arm 400ms"}},
       Phase::kInFlight,
       addr},
      // Waiting for a name server is no lateness of ours; the due times
      // after it are the schedule's again.
      {"held through due times for the first lookup, none late",
       100 * kMs,
       {{0, E::Added(0, 1, Knows::kPending), "arm 0ms"},
        {0, E::Wake(), "arm 100ms"},
        {100 * kMs, E::Wake(), "arm 200ms"},
        {450 * kMs, E::Wake(), "arm 500ms"},
        {460 * kMs, E::Looked(true), "use address, tell, start"},
        {460 * kMs, E::Launched(760 * kMs), ""},
        {500 * kMs, E::Wake(), "late 1, arm 600ms"}},
       Phase::kInFlight,
       addr},
      {"a first lookup that finds nothing fails the probe held and each due",
       100 * kMs,
       {{0, E::Added(0, 1, Knows::kPending), "arm 0ms"},
        {0, E::Wake(), "arm 100ms"},
        {30 * kMs, E::Looked(false), "tell, no address"},
        {100 * kMs, E::Wake(), "no address, arm 200ms"},
        {150 * kMs, E::Looked(true), "use address, tell"},
        {200 * kMs, E::Wake(), "start"},
        {200 * kMs, E::Launched(500 * kMs), "arm 300ms"}},
       Phase::kInFlight,
       addr},
      {"a failed lookup is no probe and keeps the address",
       100 * kMs,
       {{0, E::Added(0, 1, Knows::kPending), "arm 0ms"},
        {0, E::Looked(true), "use address, tell"},
        {1 * kMs, E::Wake(), "start"},
        {1 * kMs, E::Launched(301 * kMs), "arm 100ms"},
        {5 * kMs, E::Ended(End::kReport), "report"},
        {50 * kMs, E::Looked(false), "tell"},
        {100 * kMs, E::Wake(), "start"},
        {100 * kMs, E::Launched(400 * kMs), "arm 200ms"}},
       Phase::kInFlight,
       addr},
      // Its family changed: the last lookup's answer chooses again.
      {"chosen again: the new address from the next due time, on schedule",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Launched(300 * kMs), "arm 100ms"},
        {5 * kMs, E::Ended(End::kReport), "report"},
        {50 * kMs, E::Chosen(true), "use address, tell"},
        {100 * kMs, E::Wake(), "start"},
        {100 * kMs, E::Launched(400 * kMs), "arm 200ms"},
        {150 * kMs, E::Chosen(true), "use address, tell"}},
       Phase::kInFlight,
       addr},
      {"chosen again with none of its family: each due fails till one is",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Launched(300 * kMs), "arm 100ms"},
        {50 * kMs, E::Chosen(false), "tell"},
        // The probe in flight is the old address's, and counts.
        {60 * kMs, E::Ended(End::kReport), "report"},
        {100 * kMs, E::Wake(), "no address, arm 200ms"},
        {150 * kMs, E::Looked(false), "tell"},
        {200 * kMs, E::Wake(), "no address, arm 300ms"},
        {250 * kMs, E::Looked(true), "use address, tell"},
        {300 * kMs, E::Wake(), "start"}},
       Phase::kStarting,
       addr},
      {"chosen again while its first lookup is under way: the lookup chooses",
       100 * kMs,
       {{0, E::Added(0, 1, Knows::kPending), "arm 0ms"},
        {0, E::Wake(), "arm 100ms"},
        {50 * kMs, E::Chosen(true), ""},
        {60 * kMs, E::Looked(true), "use address, tell, start"}},
       Phase::kStarting,
       addr},
      {"a key that is no HOST:PORT fails each probe, lookup",
       100 * kMs,
       {{0, E::Added(0, 1, Knows::kNothing), "arm 0ms"},
        {0, E::Wake(), "no address, arm 100ms"},
        {100 * kMs, E::Wake(), "no address, arm 200ms"}},
       Phase::kIdle,
       Knows::kNothing},
      // The loop answers a start with a skip when the budget is taken, and
      // a probe with none of the system's descriptors ends skipped.
      {"no descriptor for a probe: skipped, not failed, on schedule",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Ended(End::kSkipped), "skip, arm 100ms"},
        {100 * kMs, E::Wake(), "start"},
        {100 * kMs, E::Launched(400 * kMs), "arm 200ms"},
        {100 * kMs, E::Ended(End::kSkipped), "skip"},
        {200 * kMs, E::Wake(), "start"},
        {200 * kMs, E::Launched(500 * kMs), "arm 300ms"}},
       Phase::kInFlight,
       addr},
      {"a reply faster than counts reports nothing; one ended as it started",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Launched(300 * kMs), "arm 100ms"},
        {1 * kMs, E::Ended(End::kNothing), ""},
        {100 * kMs, E::Wake(), "start"},
        {100 * kMs, E::Ended(End::kReport), "report, arm 200ms"}},
       Phase::kIdle,
       addr},
      {"gone with a probe in flight: cancelled, nothing more of it",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Launched(1000 * kMs), "arm 100ms"},
        {50 * kMs, E::Gone(), "cancel, forget, disarm"},
        {60 * kMs, E::Ended(End::kReport), ""},
        {100 * kMs, E::Wake(), ""},
        {110 * kMs, E::Looked(true), ""},
        {115 * kMs, E::Chosen(false), ""},
        {120 * kMs, E::Stop(), ""}},
       Phase::kGone,
       addr},
      {"gone, then added again: a life anew, spread with the new ones",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Launched(300 * kMs), "arm 100ms"},
        {5 * kMs, E::Ended(End::kReport), "report"},
        {50 * kMs, E::Gone(), "forget, disarm"},
        {70 * kMs, E::Added(1, 2, addr), "arm 120ms"},
        // A timer never goes off early; were it woken, nothing starts.
        {120 * kMs - 1, E::Wake(), "arm 120ms"},
        {120 * kMs, E::Wake(), "start"},
        {120 * kMs, E::Launched(420 * kMs), "arm 220ms"}},
       Phase::kInFlight,
       addr},
      {"stopped while idle: no probe more",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Launched(300 * kMs), "arm 100ms"},
        {5 * kMs, E::Ended(End::kReport), "report"},
        {50 * kMs, E::Stop(), "disarm"},
        {100 * kMs, E::Wake(), ""},
        {110 * kMs, E::Looked(true), ""},
        {120 * kMs, E::Chosen(false), ""}},
       Phase::kStopped,
       addr},
      {"stopped in flight: only its time-out keeps the timer; reported",
       100 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {0, E::Launched(300 * kMs), "arm 100ms"},
        {50 * kMs, E::Stop(), "arm 300ms"},
        {300 * kMs, E::Wake(), "expire"},
        {301 * kMs, E::Ended(End::kReport), "report"}},
       Phase::kStopped,
       addr},
      {"stopped while the next probe waits for the one in flight",
       200 * kMs,
       {{0, E::Added(0, 1, addr), "arm 0ms"},
        {0, E::Wake(), "start"},
        {1 * kMs, E::Launched(201 * kMs), "arm 200ms"},
        {200 * kMs, E::Wake(), "arm 201ms"},
        {200 * kMs, E::Stop(), ""},
        {201 * kMs, E::Wake(), "expire"},
        {202 * kMs, E::Ended(End::kReport), "report"}},
       Phase::kStopped,
       addr},
      {"stopped while held: the lookup's answer starts nothing",
       100 * kMs,
       {{0, E::Added(0, 1, Knows::kPending), "arm 0ms"},
        {0, E::Wake(), "arm 100ms"},
        {50 * kMs, E::Stop(), "disarm"},
        {60 * kMs, E::Looked(true), ""}},
       Phase::kStopped,
       Knows::kPending},
      // The loop's slack of 2 ms: woken for another target's due time,
      // it starts what is due by then too.
      {"due 1.9 ms ahead starts now, not late; the grid stays",
       100 * kMs,
       {{10 * kMs, E::Added(0, 1, addr), "arm 10ms"},
        {8100 * 1000, E::Wake(), "start"},
        {8100 * 1000, E::Launched(308100 * 1000), "arm 110ms"},
        {9 * kMs, E::Ended(End::kReport), "report"},
        {108100 * 1000, E::Wake(), "start"},
        {108100 * 1000, E::Launched(408100 * 1000), "arm 210ms"},
        {109 * kMs, E::Ended(End::kReport), "report"},
        // Up to 10 ms past the due time is still on time, past it late.
        {220 * kMs, E::Wake(), "start"},
        {220 * kMs, E::Launched(520 * kMs), "arm 310ms"},
        {221 * kMs, E::Ended(End::kReport), "report"},
        {320 * kMs + 1, E::Wake(), "late 1, start"}},
       Phase::kStarting,
       addr,
       2 * kMs},
      {"due 2.1 ms ahead waits for its time",
       100 * kMs,
       {{10 * kMs, E::Added(0, 1, addr), "arm 10ms"},
        {7900 * 1000, E::Wake(), "arm 10ms"},
        {8 * kMs, E::Wake(), "start"},
        {8 * kMs, E::Launched(308 * kMs), "arm 110ms"}},
       Phase::kInFlight,
       addr,
       2 * kMs},
      {"a time-out comes at its deadline, not a slack early",
       100 * kMs,
       {{10 * kMs, E::Added(0, 1, addr), "arm 10ms"},
        {10 * kMs, E::Wake(), "start"},
        {10 * kMs, E::Launched(60 * kMs), "arm 60ms"},
        {59 * kMs, E::Wake(), "arm 60ms"},
        {60 * kMs, E::Wake(), "expire, arm 110ms"}},
       Phase::kInFlight,
       addr,
       2 * kMs},
  };
  for (const Case& c : cases) {
    // Play has checked each beat's actions by now; what is left is the state they do not show.
    const Life end = Play(c);
    // Tells apart lives that act alike at the end: a last beat that asks for nothing may leave a
    // life stopped or gone.
    EXPECT_EQ(end.phase, c.phase) << c.name;
    // Shows whether an answer was taken in: a lookup that succeeds after a stop must leave
    // kPending as it was.
    EXPECT_EQ(end.knows, c.knows) << c.name;
  }
}

// A fleet's new targets do not connect all at once: each first probe comes
// at its share of the interval from the set's arrival, none sooner.
TEST(LifeTest, FirstProbesSpreadOverOneIntervalNoneEarly) {
  const std::int64_t interval = 400 * kMs;
  // Not zero, so that shares counted from the clock's start and not from the set's arrival would
  // fail.
  const std::int64_t set = 7 * kMs;
  for (std::size_t i = 0; i < 4; ++i) {
    // The checks below carry no message of their own, so this names the target that failed.
    SCOPED_TRACE(::testing::Message() << "target " << i << " of 4");
    // 100 ms is the interval over the number of targets, 400 / 4, and has to change with either.
    // The four are due at 7, 107, 207 and 307 ms; the last share ends at 407 ms, when the first
    // target is due again.
    const std::int64_t due = set + static_cast<std::int64_t>(i) * 100 * kMs;
    // Each target gets a fresh life, so the spread comes from the index and count alone. No slack
    // is passed here, and the wake 1 ns early below relies on the default allowing none.
    LifeStep s = Step({}, E::Added(i, 4, Knows::kAddress), set, interval);
    EXPECT_EQ(Describe(s.actions), "arm " + Time(due));
    // Were the timer to go off before its time, nothing would start.
    s = Step(s.life, E::Wake(), due - 1, interval);
    // The same time as before: an early wake must neither start the probe nor shift its schedule.
    EXPECT_EQ(Describe(s.actions), "arm " + Time(due));
    s = Step(s.life, E::Wake(), due, interval);
    // Exactly "start": at its due time the probe is not late, and no timer is armed until the
    // start is answered.
    EXPECT_EQ(Describe(s.actions), "start");
  }
}

}  // namespace
}  // namespace ferrow_exporter
