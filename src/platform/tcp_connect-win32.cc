#include "platform/tcp_connect.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/sockaddr-inl.h"
#include "platform/tcp_info.h"

namespace platform {

// Asio's IOCP sockets take no flag at their making.
int ProbeSocketType(bool* non_blocking) {
  *non_blocking = false;
  return SOCK_STREAM;
}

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
  if (!ToSockaddr(to, &ss, &len)) return kOther;
  *connected = connect(static_cast<SOCKET>(socket),
                       reinterpret_cast<sockaddr*>(&ss), len) == 0;
  if (*connected) return std::nullopt;
  const int err = WSAGetLastError();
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
    if (KernelRttMicros(socket, &micros, &check.syn_retransmits)) {
      check.have_rtt = micros > 0;
      check.rtt_us = micros;
    }
  }
  return check;
}

}  // namespace platform
