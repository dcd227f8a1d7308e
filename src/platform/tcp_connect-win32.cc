/*
 * Starts a TCP connection on a Winsock socket and later reads what became of it, turning WSA codes
 * into platform-neutral faults. StartConnect and CheckConnect both classify their socket errors
 * through ReasonOfError, and CheckConnect adds the kernel's handshake figures when asked.
 * OpenProbeSocket and the ready-set functions only report that there is nothing to use.
 */
#include "platform/tcp_connect.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/sockaddr-inl.h"
#include "platform/tcp_info.h"

namespace platform {

// Asio makes and completes an IOCP connection's socket itself: none of
// these is used here.
std::intptr_t OpenProbeSocket(const inet::Endpoint&, bool* no_descriptors) {
  *no_descriptors = false;
  return -1;
}
void CloseProbeSocket(std::intptr_t socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}
std::intptr_t OpenReadySet() { return -1; }
bool WatchWritable(std::intptr_t, std::intptr_t, void*) { return false; }
std::size_t TakeReady(std::intptr_t, void**, std::size_t) { return 0; }

// True for every target: the answer for a local port range that is not known.
bool MayConnectToItself(const inet::Endpoint&) { return true; }

// The codes Asio completes an IOCP connection with too: it maps the
// system's own (ERROR_CONNECTION_REFUSED and the like) to these.
Fault ReasonOfError(int code) {
  switch (code) {
    case WSAECONNREFUSED:
      return kRefused;
    case WSAETIMEDOUT:
      return kTimeout;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
      return kUnreachable;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return kReset;
    default:
      return kOther;
  }
}

std::optional<Fault> StartConnect(std::intptr_t socket,
                                  const inet::Endpoint& to, bool* connected) {
  sockaddr_storage ss;
  socklen_t len = 0;
  // *connected is not written on this path, so it must not be read when a fault comes back.
  if (!ToSockaddr(to, &ss, &len)) return kOther;
  *connected = connect(static_cast<SOCKET>(socket),
                       reinterpret_cast<sockaddr*>(&ss), len) == 0;
  if (*connected) return std::nullopt;
  const int err = WSAGetLastError();
  // A non-blocking connect that is under way ends here, as EINPROGRESS does on POSIX: no fault,
  // and *connected is false.
  if (err == WSAEWOULDBLOCK) return std::nullopt;
  return ReasonOfError(err);
}

ConnectCheck CheckConnect(std::intptr_t socket, bool kernel_rtt) {
  ConnectCheck check;
  int err = 0;
  int len = sizeof err;
  if (getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR,
                 reinterpret_cast<char*>(&err), &len) != 0) {
    check.fault = kOther;
  } else if (err != 0) {
    check.fault = ReasonOfError(err);
  } else if (kernel_rtt) {
    std::int64_t micros = 0;
    // When the query gives nothing, the check still means connected, with have_rtt false and both
    // figures 0.
    if (KernelRttMicros(socket, &micros, &check.syn_retransmits)) {
      // An RTT of 0 counts as no sample, but the SYN count read with it stands.
      check.have_rtt = micros > 0;
      check.rtt_us = micros;
    }
  }
  return check;
}

}  // namespace platform
