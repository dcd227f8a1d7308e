#ifndef FERROW_PROBE_PROBE_H_
#define FERROW_PROBE_PROBE_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "inet/address.h"
#include "platform/net.h"
#include "platform/spin.h"
#include "probe/spin_plan.h"

// One timed TCP handshake and what it comes to. No command line and no text
// of a program's own: the caller decides how often to probe, what to count
// and what to print.
namespace probe {

// A connection faster than this is taken for no answer from the target (an
// intercepting proxy, a local stack answering for it) and is discarded.
constexpr std::int64_t kFastReplyNs = 500000;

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

enum class Outcome {
  kReply,    // the target answered; elapsed_ns is the handshake's span
  kFailure,  // no answer; reason says why
  kFast,     // connected faster than kFastReplyNs: not counted as either
};

struct Result {
  Outcome outcome = Outcome::kFailure;
  // From just before the connection call to just after it, whatever the
  // outcome; the self-connect check is not in it.
  std::int64_t elapsed_ns = 0;
  std::string_view reason;    // a failure's, lower case; static text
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
