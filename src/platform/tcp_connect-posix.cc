#include "platform/tcp_connect.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/epoll.h>
#endif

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

std::intptr_t OpenProbeSocket(const inet::Endpoint& to, bool* no_descriptors) {
  *no_descriptors = false;
  const bool v6 = to.address.size() == 16;
  int type = SOCK_STREAM;
#if defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC)
  type |= SOCK_NONBLOCK | SOCK_CLOEXEC;
#endif
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, type, IPPROTO_TCP);
  if (fd < 0) {
    *no_descriptors = errno == EMFILE || errno == ENFILE;
    return -1;
  }
#if !defined(SOCK_NONBLOCK) || !defined(SOCK_CLOEXEC)
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
#endif
  if (v6 && inet::IsMapped(to.address)) {
    // Where the system's default is IPv6 alone.
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  return fd;
}

void CloseProbeSocket(std::intptr_t socket) {
  ::close(static_cast<int>(socket));
}

#if defined(__linux__)

std::intptr_t OpenReadySet() { return ::epoll_create1(EPOLL_CLOEXEC); }

bool WatchWritable(std::intptr_t set, std::intptr_t socket, void* token) {
  // Edge-triggered: told once, as it becomes writable (or fails).
  epoll_event ev{};
  ev.events = EPOLLOUT | EPOLLET;
  ev.data.ptr = token;
  return ::epoll_ctl(static_cast<int>(set), EPOLL_CTL_ADD,
                     static_cast<int>(socket), &ev) == 0;
}

std::size_t TakeReady(std::intptr_t set, void** tokens, std::size_t n) {
  epoll_event events[256];
  if (n > 256) n = 256;
  const int got =
      ::epoll_wait(static_cast<int>(set), events, static_cast<int>(n), 0);
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) tokens[i] = events[i].data.ptr;
  return static_cast<std::size_t>(got);
}

#else

std::intptr_t OpenReadySet() { return -1; }
bool WatchWritable(std::intptr_t, std::intptr_t, void*) { return false; }
std::size_t TakeReady(std::intptr_t, void**, std::size_t) { return 0; }

#endif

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
