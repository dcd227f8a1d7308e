#ifndef FERROW_PROBE_PROBE_H_
#define FERROW_PROBE_PROBE_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "inet/address.h"
#include "platform/net.h"
#include "platform/spin.h"
#include "probe/outcome.h"
#include "probe/spin_plan.h"

// One timed TCP handshake through ferrow's connector (platform/net.h), and
// what it comes to by the one rule of outcome.h. No command line and no
// text of a program's own: the caller decides how often to probe, what to
// count and what to print. The exporter's fleet connects from its own event
// loop (platform/tcp_connect.h's start and check, or Asio's IOCP connection
// with its error read by the same classifier) and decides by the same rule
// with parameters of its own.
namespace probe {

// A connection faster than this is taken for no answer from the target (an
// intercepting proxy, a local stack answering for it) and is discarded.
constexpr std::int64_t kFastReplyNs = 500000;

// ProbeOnce's rules: a reply's figure is its span as the prober timed it,
// and one faster than kFastReplyNs is discarded.
inline constexpr Rules kProbeRules{kFastReplyNs, false};

// Where each attempt connects and for how long it may wait: 0 sets no
// time-out of our own (the platform's decides), a negative one fails at once.
struct Target {
  inet::Endpoint to;
  std::int64_t timeout_ns = 0;
};

// What a probe touches of the world; tests put scripted ones in.
struct IO {
  std::function<std::int64_t()> now;
  std::function<platform::ConnectResult(const inet::Endpoint& to,
                                        std::int64_t timeout_ns,
                                        platform::SpinWindow window)>
      connect;
  std::function<bool(platform::Connection, const inet::Endpoint& to)>
      connected_to_itself;
  std::function<void(platform::Connection)> close;
};

IO PlatformIO();

// What one probe came to: a reply (elapsed_ns is the handshake's span), a
// failure (reason says why) or a connection faster than kFastReplyNs, not
// counted as either.
struct Result {
  Outcome outcome = Outcome::kFailure;
  // From just before the connection call to just after it, whatever the
  // outcome; the self-connect check is not in it.
  std::int64_t elapsed_ns = 0;
  // A failure's, lower case, static text: "no connection", or "connected
  // to itself".
  std::string_view reason;
  std::int64_t late_ns = -1;  // as the connector reported it
  // A reply's connection, still open: the caller closes it with io.close
  // once it has used the reply, so that the close's cost comes after. Any
  // other outcome leaves nothing open.
  platform::Connection connection;
};

// One probe of target, the connection's wait polling inside window.
Result ProbeOnce(const Target& target, platform::SpinWindow window,
                 const IO& io);

// Probes of one target one after another, each wait's window planned from
// the earlier ones (spin_plan.h); pause_ns is the caller's pause between
// them, which bounds the window.
class Prober {
 public:
  Prober(Target target, std::int64_t pause_ns)
      : target_(std::move(target)), pause_ns_(pause_ns) {}

  Result Next(const IO& io);

 private:
  Target target_;
  std::int64_t pause_ns_;
  ReplyHistory history_;
};

}  // namespace probe

#endif  // FERROW_PROBE_PROBE_H_
