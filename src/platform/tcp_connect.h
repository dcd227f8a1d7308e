#ifndef FERROW_PLATFORM_TCP_CONNECT_H_
#define FERROW_PLATFORM_TCP_CONNECT_H_

#include <cstdint>
#include <optional>

#include "inet/address.h"
#include "platform/fault.h"

// The one start and the one check of a TCP connection on each platform:
// started without waiting, its outcome read once the socket is writable,
// in one call where the platform allows, so that a probe costs no more
// system calls than it must. ferrow's connector (net.h) waits between the
// two itself; a readiness loop (epoll, kqueue) waits for writability.
// Where a connection fails, its error is classified here, and only here.
namespace platform {

// Starts connecting socket, an open, non-blocking TCP socket (a descriptor
// or a SOCKET), to to. None when it is under way, or made when *connected;
// else why it failed at once (an unreachable network).
std::optional<Fault> StartConnect(std::intptr_t socket,
                                  const inet::Endpoint& to, bool* connected);

// What a started connection came to once its socket is writable; with it
// made and kernel_rtt asked for, the kernel's RTT of the handshake when the
// platform gives one (tcp_info.h), read in the same call, and either way
// the SYNs the kernel sent again (0 where it does not tell). Without
// kernel_rtt it reads the connection's error alone.
struct ConnectCheck {
  std::optional<Fault> fault;  // none: connected
  bool have_rtt = false;
  std::int64_t rtt_us = 0;
  std::int64_t syn_retransmits = 0;
};
ConnectCheck CheckConnect(std::intptr_t socket, bool kernel_rtt = true);

// The type a probe's TCP socket is opened with: where the system allows,
// non-blocking and closed on exec from the start, so that neither takes a
// call of its own. *non_blocking tells whether it is.
int ProbeSocketType(bool* non_blocking);

// Whether a connection to to can meet itself (net.h's ConnectedToItself):
// only where the system may choose the target's port as the local one of a
// socket it binds itself. Where that is not known, true.
bool MayConnectToItself(const inet::Endpoint& to);

// The reason of a connection's error as the platform's sockets give it
// (errno, a WSA code), for a loop whose connection completes itself
// (IOCP).
Fault ReasonOfError(int code);

}  // namespace platform

#endif  // FERROW_PLATFORM_TCP_CONNECT_H_
