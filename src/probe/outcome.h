#ifndef FERROW_PROBE_OUTCOME_H_
#define FERROW_PROBE_OUTCOME_H_

#include <cstdint>
#include <optional>

#include "probe/reason.h"

// What one connection attempt comes to, from what was seen of it: the one
// rule of every program that probes (ferrow's ProbeOnce, the exporter's
// fleet), each with its own parameters. Pure.
namespace probe {

enum class Outcome {
  kReply,    // the target answered
  kFailure,  // no answer; the reason says why
  kFast,     // answered faster than the least reply that counts: neither
};

// What was seen of one handshake.
struct Handshake {
  // From the probe's start (its first SYN) until the connector answered.
  std::int64_t span_ns = 0;
  // Why the connection failed; none: it was made.
  std::optional<Reason> fault;
  // Made, with the socket's own port (asked after the span was read):
  // nobody answered.
  bool itself = false;
  // The kernel's RTT of the handshake, 0 or less where it gave none, and
  // the SYNs it sent again.
  std::int64_t rtt_us = 0;
  std::int64_t syn_retransmits = 0;
};

// What a program makes of a handshake.
struct Rules {
  // A reply whose figure is below this is discarded (0: every reply
  // counts).
  std::int64_t min_reply_ns = 0;
  // A reply's figure is the kernel's RTT where it gave one and no SYN was
  // sent again (after one it is the last SYN's round trip, which leaves
  // the earlier ones out); else, and without kernel_rtt, the span.
  bool kernel_rtt = false;
};

struct Verdict {
  Outcome outcome = Outcome::kFailure;
  Reason reason = kOther;  // a failure's: a connection to itself is other
  bool itself = false;     // failed because the socket met itself
  // A reply's figure in nanoseconds, a fast one's too; a failure's span.
  std::int64_t figure_ns = 0;
  // The figure in microseconds: a reply's span rounded, the kernel's as it
  // is; a failure's span cut to the microsecond.
  std::int64_t micros = 0;
};

// A connection to itself fails before any figure is looked at, so that a
// fast one is a failure, not discarded.
Verdict Decide(const Handshake& seen, const Rules& rules);

}  // namespace probe

#endif  // FERROW_PROBE_OUTCOME_H_
