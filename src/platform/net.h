#ifndef FERROW_PLATFORM_NET_H_
#define FERROW_PLATFORM_NET_H_

#include <cstdint>

#include "inet/address.h"
#include "platform/fault.h"
#include "platform/spin.h"

// TCP connector. Durations are int64_t nanoseconds.
namespace platform {

// An open connection; only ever closed.
struct Connection {
  std::intptr_t handle = -1;
};

// What a connection attempt gives: a connection when ok, else why not; and
// how late the wait's sleep to its spin window woke (SpinWait::late_ns; -1
// when it did not sleep into one).
struct ConnectResult {
  bool ok = false;
  Connection connection;
  std::int64_t late_ns = -1;
  Fault reason = kOther;  // a failure's
};

// Opens a TCP connection to an IPv4 or IPv6 address and port: the one start
// and check of tcp_connect.h, with a wait of its own between them. The
// deadline is the moment of the call plus timeout_ns: zero sets no deadline
// (the platform's own connection attempt decides), a negative time-out
// fails at once. While the handshake is under way the wait polls without
// sleeping inside the spin window.
ConnectResult Connect(const inet::Endpoint& to, std::int64_t timeout_ns,
                      SpinWindow window = {});

// With the target's port the only free local one, a socket can meet its own
// handshake: connected, yet nobody answered. Its peer is the target, so only
// the local end is asked. Apart from Connect so that a caller can keep the
// question out of the time it takes.
bool ConnectedToItself(Connection conn, const inet::Endpoint& to);

void Close(Connection conn);

// Sets up what the platform's network stack needs before a first Connect,
// so that none of it falls inside the first timed connection. Connect does
// it too when it has not been done.
void PrepareConnect();

}  // namespace platform

#endif  // FERROW_PLATFORM_NET_H_
