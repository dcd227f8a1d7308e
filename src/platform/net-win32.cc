#include "platform/net.h"

#include <optional>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/sockaddr-inl.h"
#include "platform/tcp_connect.h"
#include "platform/winsock-win32.h"

namespace platform {
namespace {

// Waits until the socket connects or fails: none then, else why not (the
// deadline passed).
std::optional<Fault> WaitDone(SOCKET s, SpinWait* wait) {
  for (;;) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    std::int64_t block = 0;
    if (!NextWait(wait, NowNs(), &block)) return kTimeout;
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
    if (n < 0) return kOther;
    if (n == 0) continue;  // re-check the deadline
    Ready(wait, NowNs());
    return std::nullopt;
  }
}

}  // namespace

void PrepareConnect() { EnsureWinsock(); }

ConnectResult Connect(const inet::Endpoint& to, std::int64_t timeout_ns,
                      SpinWindow window) {
  ConnectResult result;
  SpinWait wait;
  wait.start = NowNs();
  wait.window = window;
  if (!DeadlineFor(wait.start, timeout_ns, &wait.deadline)) {
    result.reason = kTimeout;
    return result;
  }
  EnsureWinsock();
  const std::size_t bytes = to.address.size();
  if (bytes != 4 && bytes != 16) return result;
  const SOCKET s =
      socket(bytes == 4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return result;
  if (bytes == 16) {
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
  const auto handle = static_cast<std::intptr_t>(s);
  bool connected = false;
  // Any error but one under way, such as an unreachable network, is final
  // at once.
  std::optional<Fault> fault = StartConnect(handle, to, &connected);
  if (!fault && !connected) {
    fault = WaitDone(s, &wait);
    // Its error alone: the kernel's RTT is no figure of ferrow's.
    if (!fault) fault = CheckConnect(handle, false).fault;
    result.late_ns = wait.late_ns;
  }
  if (fault) {
    closesocket(s);
    result.reason = *fault;
    return result;
  }
  result.ok = true;
  result.connection.handle = handle;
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
