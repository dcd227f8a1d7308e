#include "platform/net.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/sockaddr-inl.h"

namespace platform {
namespace {

// Waits until fd is writable or the deadline has passed.
bool WaitConnected(int fd, SpinWait* wait) {
  pollfd pfd{fd, POLLOUT, 0};
  for (;;) {
    std::int64_t block = 0;
    if (!NextWait(wait, NowNs(), &block)) return false;
    timespec ts{};
    timespec* tsp = nullptr;
    if (block >= 0) {
      ts.tv_sec = static_cast<time_t>(block / 1000000000);
      ts.tv_nsec = static_cast<long>(block % 1000000000);
      tsp = &ts;
    }
    const int n = ::ppoll(&pfd, 1, tsp, nullptr);
    if (n > 0) {
      Ready(wait, NowNs());
      break;
    }
    if (n < 0 && errno != EINTR) return false;
  }
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) != 0) {
    return false;
  }
  return so_error == 0;
}

}  // namespace

void PrepareConnect() {}

ConnectResult Connect(const inet::Endpoint& to, std::int64_t timeout_ns,
                      SpinWindow window) {
  ConnectResult result;
  SpinWait wait;
  wait.start = NowNs();
  wait.window = window;
  if (!DeadlineFor(wait.start, timeout_ns, &wait.deadline)) return result;
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!ToSockaddr(to, &ss, &len)) return result;
  const int fd =
      ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  if (!connected) {
    // Any other error, such as an unreachable network, is final at once.
    connected = errno == EINPROGRESS && WaitConnected(fd, &wait);
    result.late_ns = wait.late_ns;
  }
  if (!connected) {
    ::close(fd);
    return result;
  }
  result.ok = true;
  result.connection.handle = fd;
  return result;
}

bool ConnectedToItself(Connection conn, const inet::Endpoint& to) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  inet::Endpoint local;
  return ::getsockname(static_cast<int>(conn.handle),
                       reinterpret_cast<sockaddr*>(&ss), &len) == 0 &&
         FromSockaddr(ss, &local) && inet::SameEndpoint(local, to);
}

void Close(Connection conn) { ::close(static_cast<int>(conn.handle)); }

}  // namespace platform
