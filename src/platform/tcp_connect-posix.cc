#include "platform/tcp_connect.h"

#include <cerrno>
#include <cstdio>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/sockaddr-inl.h"
#include "platform/tcp_info.h"

namespace platform {

Fault ReasonOfError(int code) {
  switch (code) {
    case ECONNREFUSED:
      return kRefused;
    case ETIMEDOUT:
      return kTimeout;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
#ifdef EHOSTDOWN
    case EHOSTDOWN:
#endif
      return kUnreachable;
    case ECONNRESET:
    case ECONNABORTED:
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
  *connected = ::connect(static_cast<int>(socket),
                         reinterpret_cast<sockaddr*>(&ss), len) == 0;
  if (*connected || errno == EINPROGRESS) return std::nullopt;
  return ReasonOfError(errno);
}

int ProbeSocketType(bool* non_blocking) {
#if defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC)
  *non_blocking = true;
  return SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC;
#else
  *non_blocking = false;
  return SOCK_STREAM;
#endif
}

namespace {

// The ports the kernel binds a connecting socket to, read once: a
// connection meets itself only on a port it can take as the local one.
struct LocalPorts {
  bool known = false;
  unsigned low = 0, high = 0;
};

LocalPorts ReadLocalPorts() {
  LocalPorts ports;
#if defined(__linux__)
  std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re");
  if (f == nullptr) return ports;
  ports.known = std::fscanf(f, "%u %u", &ports.low, &ports.high) == 2 &&
                ports.low <= ports.high;
  std::fclose(f);
#endif
  return ports;
}

}  // namespace

bool MayConnectToItself(const inet::Endpoint& to) {
  static const LocalPorts ports = ReadLocalPorts();
  return !ports.known || (to.port >= ports.low && to.port <= ports.high);
}

ConnectCheck CheckConnect(std::intptr_t socket, bool kernel_rtt) {
  ConnectCheck check;
  const int fd = static_cast<int>(socket);
  bool known_unconnected = false;
#if defined(__linux__)
  if (kernel_rtt) {
    // Connected, TCP_INFO says so as well as SO_ERROR would, and gives the
    // RTT with it: one call for the usual outcome.
    tcp_info info{};
    socklen_t info_len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_len) == 0 &&
        info_len >= sizeof info) {
      check.syn_retransmits = SynRetransmitsOf(info);
      // A peer that closed at once leaves it in CLOSE_WAIT: connected too.
      if (info.tcpi_state == TCP_ESTABLISHED ||
          info.tcpi_state == TCP_CLOSE_WAIT) {
        // Zero: the stack took no sample of the handshake (a SYN sent
        // again without time stamps).
        check.have_rtt = info.tcpi_rtt > 0;
        check.rtt_us = info.tcpi_rtt;
        return check;
      }
      known_unconnected = true;
    }
  }
#else
  (void)kernel_rtt;
#endif
  int err = 0;
  socklen_t err_len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) {
    check.fault = kOther;
  } else if (err != 0 || known_unconnected) {
    check.fault = ReasonOfError(err);  // no error, yet not connected: other
  }
  return check;
}

}  // namespace platform
