#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/sockaddr-inl.h"
#include "platform/winsock-win32.h"

namespace platform {
namespace {

// Waits until the socket connects, fails, or the deadline passes.
bool WaitConnected(SOCKET s, SpinWait* wait) {
  for (;;) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    std::int64_t block = 0;
    if (!NextWait(wait, NowNs(), &block)) return false;
    timeval tv{};
    timeval* tvp = nullptr;
    if (block >= 0) {
      // Rounded up: select must not return before the deadline.
      const std::int64_t us = (block + 999) / 1000;
      tv.tv_sec = static_cast<long>(us / 1000000 > 0x7fffffff ? 0x7fffffff
                                                              : us / 1000000);
      tv.tv_usec = static_cast<long>(us % 1000000);
      tvp = &tv;
    }
    const int n = select(0, nullptr, &writable, &failed, tvp);
    if (n < 0) return false;
    if (n == 0) continue;  // re-check the deadline
    Ready(wait, NowNs());
    break;
  }
  int so_error = 0;
  int len = sizeof so_error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error),
                 &len) != 0) {
    return false;
  }
  return so_error == 0;
}

}  // namespace

void PrepareConnect() { EnsureWinsock(); }

bool Connect(const inet::Endpoint& to, std::int64_t timeout_ns, Connection* out,
             SpinWindow* spin) {
  SpinWait wait;
  wait.start = NowNs();
  if (spin != nullptr) wait.window = *spin;
  if (!DeadlineFor(timeout_ns, &wait.deadline)) return false;
  EnsureWinsock();
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!ToSockaddr(to, &ss, &len)) return false;
  const SOCKET s = socket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  if (ss.ss_family == AF_INET6) {
    // Windows makes IPv6 sockets IPv6-only; IPv4-mapped targets need both.
    DWORD off = 0;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&off),
               sizeof off);
  }
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    closesocket(s);
    return false;
  }
  if (connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    const bool connected =
        WSAGetLastError() == WSAEWOULDBLOCK && WaitConnected(s, &wait);
    if (spin != nullptr) spin->late_ns = wait.window.late_ns;
    if (!connected) {
      closesocket(s);
      return false;
    }
  }
  out->handle = static_cast<std::intptr_t>(s);
  return true;
}

void Close(Connection conn) { closesocket(static_cast<SOCKET>(conn.handle)); }

}  // namespace platform
