/*
 * Turns what was seen of one handshake into a verdict: failures leave first, then the figure is
 * chosen and held against the least reply.
 */
#include "probe/outcome.h"

namespace probe {

Verdict Decide(const Handshake& seen, const Rules& rules) {
  Verdict v;
  v.figure_ns = seen.span_ns;
  if (seen.fault || seen.itself) {
    v.reason = seen.fault ? *seen.fault : kOther;
    v.itself = !seen.fault;
    v.micros = seen.span_ns / 1000;
    // outcome keeps its default, kFailure.
    return v;
  }
  if (rules.kernel_rtt && seen.rtt_us > 0 && seen.syn_retransmits <= 0) {
    v.figure_ns = seen.rtt_us * 1000;
    v.micros = seen.rtt_us;
  } else {
    // Rounds to the nearest: 1499 ns gives 1, 1500 ns gives 2.
    v.micros = (seen.span_ns + 500) / 1000;
  }
  // Compares nanoseconds, not the rounded figure: a span of 999600 ns is fast against a least
  // reply of 1000000, though micros says 1000.
  v.outcome =
      v.figure_ns < rules.min_reply_ns ? Outcome::kFast : Outcome::kReply;
  return v;
}

}  // namespace probe
