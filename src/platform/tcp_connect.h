#ifndef FERROW_PLATFORM_TCP_CONNECT_H_
#define FERROW_PLATFORM_TCP_CONNECT_H_

#include <cstddef>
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

// A TCP socket of its own for a probe, non-blocking and closed on exec from
// its making, of to's family (dual-stack for an IPv4-mapped address): -1
// when there is none, *no_descriptors when for want of descriptors in the
// process or the system.
std::intptr_t OpenProbeSocket(const inet::Endpoint& to, bool* no_descriptors);
void CloseProbeSocket(std::intptr_t socket);

// Sockets waited for together until each is writable (its connection made
// or failed), for a loop that waits on the set's own descriptor for
// readability and then takes what is ready: a socket joins it in one call
// and leaves it as it is closed. -1 where the system has none (only Linux
// does: epoll).
std::intptr_t OpenReadySet();
// Watches socket until it is writable, reported once; token is what
// TakeReady gives back. False when it cannot be watched.
bool WatchWritable(std::intptr_t set, std::intptr_t socket, void* token);
// The tokens of the sockets ready now, at most n (at most 256), without
// waiting.
std::size_t TakeReady(std::intptr_t set, void** tokens, std::size_t n);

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
