#include "platform/net.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/sockaddr-inl.h"
#include "platform/tcp_connect.h"

namespace platform {
namespace {

// Waits until fd is writable: none then, else why not (the deadline passed).
std::optional<Fault> WaitWritable(int fd, SpinWait* wait) {
  pollfd pfd{fd, POLLOUT, 0};
  for (;;) {
    std::int64_t block = 0;
    if (!NextWait(wait, NowNs(), &block)) return kTimeout;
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
      return std::nullopt;
    }
    if (n < 0 && errno != EINTR) return kOther;
  }
}

}  // namespace

void PrepareConnect() {}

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
  const std::size_t bytes = to.address.size();
  if (bytes != 4 && bytes != 16) return result;
  const int fd = ::socket(bytes == 4 ? AF_INET : AF_INET6,
                          SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  bool connected = false;
  // Any error but one under way, such as an unreachable network, is final
  // at once.
  std::optional<Fault> fault = StartConnect(fd, to, &connected);
  if (!fault && !connected) {
    fault = WaitWritable(fd, &wait);
    // Its error alone: the kernel's RTT is no figure of ferrow's, and
    // reading it would cost the timed span more.
    if (!fault) fault = CheckConnect(fd, false).fault;
    result.late_ns = wait.late_ns;
  }
  if (fault) {
    ::close(fd);
    result.reason = *fault;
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
