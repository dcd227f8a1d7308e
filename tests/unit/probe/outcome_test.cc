#include "probe/outcome.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "probe/probe.h"

namespace probe {
namespace {

// Each program's parameters of the one rule. ferrow: the span as it timed
// it, 0.5 ms the least; the exporter's fleet: the kernel's RTT where there
// is one, its --min-reply the least (here 50 us); its ProbeNow: every
// reply counts.
constexpr Rules kFerrow = kProbeRules;
constexpr Rules kFleet{50'000, true};
constexpr Rules kProbeNow{0, true};

Handshake Made(std::int64_t span_ns, std::int64_t rtt_us = 0,
               std::int64_t syn_retransmits = 0) {
  Handshake h;
  h.span_ns = span_ns;
  h.rtt_us = rtt_us;
  h.syn_retransmits = syn_retransmits;
  return h;
}

Handshake Failed(std::int64_t span_ns, Reason fault,
                 std::int64_t syn_retransmits = 0) {
  Handshake h = Made(span_ns, 0, syn_retransmits);
  h.fault = fault;
  return h;
}

// Made, with the socket's own port.
Handshake Itself(std::int64_t span_ns, std::int64_t rtt_us = 0) {
  Handshake h = Made(span_ns, rtt_us);
  h.itself = true;
  return h;
}

TEST(DecideTest, WhatEachProgramMakesOfAHandshake) {
  struct Case {
    const char* name;
    Rules rules;
    Handshake seen;
    Outcome outcome;
    std::int64_t figure_ns, micros;
    Reason reason = kOther;  // a failure's
    bool itself = false;
  };
  const Case cases[] = {
      {"ferrow: a reply is its span", kFerrow, Made(1'500'400), Outcome::kReply,
       1'500'400, 1'500},
      {"ferrow: the kernel's RTT is no figure of its", kFerrow,
       Made(1'500'400, 900), Outcome::kReply, 1'500'400, 1'500},
      {"ferrow: below 0.5 ms, discarded", kFerrow, Made(499'999),
       Outcome::kFast, 499'999, 500},
      {"ferrow: at 0.5 ms, counted", kFerrow, Made(500'000), Outcome::kReply,
       500'000, 500},
      {"ferrow: no connection, its span cut to the microsecond", kFerrow,
       Failed(2'000'000'999, kTimeout), Outcome::kFailure, 2'000'000'999,
       2'000'000, kTimeout},
      // Fast or not: a socket that met itself had no answer at all.
      {"ferrow: connected to itself", kFerrow, Itself(100'000),
       Outcome::kFailure, 100'000, 100, kOther, true},

      {"fleet: the kernel's figure", kFleet, Made(4'800'000, 4'012),
       Outcome::kReply, 4'012'000, 4'012},
      // The last SYN's round trip would say 4 ms of a handshake of 1 s.
      {"fleet: a SYN sent again: the span", kFleet,
       Made(1'004'600'600, 4'012, 1), Outcome::kReply, 1'004'600'600,
       1'004'601},
      {"fleet: two sent again", kFleet, Made(3'008'000'000, 3'990, 2),
       Outcome::kReply, 3'008'000'000, 3'008'000},
      {"fleet: no sample of the kernel's", kFleet, Made(1'004'400'000),
       Outcome::kReply, 1'004'400'000, 1'004'400},
      {"fleet: the kernel's below the least", kFleet, Made(4'800'000, 40),
       Outcome::kFast, 40'000, 40},
      {"fleet: the kernel's at the least", kFleet, Made(4'800'000, 50),
       Outcome::kReply, 50'000, 50},
      // The least applies to the figure carried: here the span.
      {"fleet: the span above the least", kFleet, Made(60'000, 40, 1),
       Outcome::kReply, 60'000, 60},
      {"fleet: the span below the least", kFleet, Made(40'000), Outcome::kFast,
       40'000, 40},
      {"fleet: refused, with the SYNs sent before", kFleet,
       Failed(1'234'999, kRefused, 2), Outcome::kFailure, 1'234'999, 1'234,
       kRefused},
      {"fleet: connected to itself below the least: other, not discarded",
       kFleet, Itself(40'000, 30), Outcome::kFailure, 40'000, 40, kOther, true},

      {"ProbeNow: the kernel's, however fast", kProbeNow, Made(90'000, 3),
       Outcome::kReply, 3'000, 3},
      {"ProbeNow: the span rounded to the microsecond", kProbeNow, Made(1'499),
       Outcome::kReply, 1'499, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict v = Decide(c.seen, c.rules);
    EXPECT_EQ(v.outcome, c.outcome);
    EXPECT_EQ(v.figure_ns, c.figure_ns);
    EXPECT_EQ(v.micros, c.micros);
    if (c.outcome == Outcome::kFailure) {
      EXPECT_EQ(v.reason, c.reason);
      EXPECT_EQ(v.itself, c.itself);
    }
  }
}

}  // namespace
}  // namespace probe
