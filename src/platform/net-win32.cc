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

ConnectResult Connect(const inet::Endpoint& to, std::int64_t timeout_ns,
                      SpinWindow window) {
  ConnectResult result;
  SpinWait wait;
  wait.start = NowNs();
  wait.window = window;
  if (!DeadlineFor(wait.start, timeout_ns, &wait.deadline)) return result;
  EnsureWinsock();
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!ToSockaddr(to, &ss, &len)) return result;
  const SOCKET s = socket(ss.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return result;
  if (ss.ss_family == AF_INET6) {
    // Windows makes IPv6 sockets IPv6-only; IPv4-mapped targets need both.
    DWORD off = 0;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&off),
               sizeof off);
  }
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    closesocket(s);
    return result;
  }
  bool connected = connect(s, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  if (!connected) {
    // Any other error, such as an unreachable network, is final at once.
    connected = WSAGetLastError() == WSAEWOULDBLOCK && WaitConnected(s, &wait);
    result.late_ns = wait.late_ns;
  }
  if (!connected) {
    closesocket(s);
    return result;
  }
  result.ok = true;
  result.connection.handle = static_cast<std::intptr_t>(s);
  return result;
}

bool ConnectedToItself(Connection conn, const inet::Endpoint& to) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  inet::Endpoint local;
  return getsockname(static_cast<SOCKET>(conn.handle),
                     reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
         FromSockaddr(ss, &local) && inet::SameEndpoint(local, to);
}

void Close(Connection conn) { closesocket(static_cast<SOCKET>(conn.handle)); }

}  // namespace platform
