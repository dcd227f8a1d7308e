#ifndef FERROW_PLATFORM_TCP_CONNECT_H_
#define FERROW_PLATFORM_TCP_CONNECT_H_

#include <cstdint>

#include "inet/address.h"

// A connection started without waiting, for an event loop that waits for
// the socket to become writable (a readiness loop: epoll, kqueue), its
// outcome read in one call where the platform allows: a probe costs no
// more system calls than it must.
namespace platform {

// Why a connection attempt failed, in a prober's terms.
enum class ConnectFault {
  kNone,
  kRefused,
  kTimeout,
  kUnreachable,
  kReset,
  kOther
};

// Starts connecting socket, an open, non-blocking TCP socket (a descriptor
// or a SOCKET), to to. kNone when it is under way, or made when
// *connected; else why it failed at once (an unreachable network).
ConnectFault StartConnect(std::intptr_t socket, const inet::Endpoint& to,
                          bool* connected);

// What a started connection came to once its socket is writable; with it
// made, the kernel's RTT of the handshake when the platform gives one
// (tcp_info.h), read in the same call, and either way the SYNs the kernel
// sent again (0 where it does not tell).
struct ConnectCheck {
  ConnectFault fault = ConnectFault::kNone;
  bool have_rtt = false;
  std::int64_t rtt_us = 0;
  std::int64_t syn_retransmits = 0;
};
ConnectCheck CheckConnect(std::intptr_t socket);

}  // namespace platform

#endif  // FERROW_PLATFORM_TCP_CONNECT_H_
