/*
 * Times one connection attempt and lets Decide sort it into reply, failure or discarded.
 * Prober::Next plans a polling window from its history, has ProbeOnce make the attempt through the
 * IO functions, and puts the result back into the history for the next window.
 */
#include "probe/probe.h"

#include "platform/clock.h"

namespace probe {

// Filled by position, so the order must stay that of IO's members.
IO PlatformIO() {
  return {platform::NowNs, platform::Connect, platform::ConnectedToItself,
          platform::Close};
}

Result ProbeOnce(const Target& target, platform::SpinWindow window,
                 const IO& io) {
  Result r;
  const std::int64_t start = io.now();
  const platform::ConnectResult c =
      io.connect(target.to, target.timeout_ns, window);
  r.elapsed_ns = io.now() - start;
  r.late_ns = c.late_ns;
  Handshake seen;
  seen.span_ns = r.elapsed_ns;
  if (!c.ok) {
    seen.fault = c.reason;
  } else {
    // Asked once the clock is read: the answer is no part of the handshake.
    seen.itself = io.connected_to_itself(c.connection, target.to);
  }
  const Verdict v = Decide(seen, kProbeRules);
  r.outcome = v.outcome;
  if (v.outcome == Outcome::kFailure) {
    r.reason = v.itself ? "connected to itself" : "no connection";
  }
  // A failed attempt has nothing open, so it must not reach io.close.
  if (!c.ok) return r;
  if (v.outcome == Outcome::kReply) {
    r.connection = c.connection;
  } else {
    io.close(c.connection);
  }
  return r;
}

Result Prober::Next(const IO& io) {
  const platform::SpinWindow window =
      PlanSpin(history_, pause_ns_, target_.timeout_ns);
  const Result r = ProbeOnce(target_, window, io);
  // A discarded connection still tells when answers come.
  Remember(&history_, r.outcome != Outcome::kFailure, r.elapsed_ns, r.late_ns);
  return r;
}

}  // namespace probe
