// The connection a readiness loop starts and reads once (POSIX), on
// loopback.
#include "platform/tcp_connect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/tcp_info.h"

namespace platform {
namespace {

const inet::Address kLoopback = {127, 0, 0, 1};

int Bound(sockaddr_in* a) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  *a = {};
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(a), sizeof *a);
  socklen_t len = sizeof *a;
  getsockname(fd, reinterpret_cast<sockaddr*>(a), &len);
  return fd;
}

// Starts a connection and waits (bounded) for it to become writable.
ConnectCheck Probe(const inet::Endpoint& to, int* fd_out) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  *fd_out = fd;
  bool connected = false;
  const std::optional<Fault> f = StartConnect(fd, to, &connected);
  if (f) return {f, false, 0};
  if (!connected) {
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
  }
  return CheckConnect(fd);
}

TEST(TcpConnectTest, OutcomesAndTheKernelsRtt) {
  sockaddr_in a;
  const int listening = Bound(&a);
  listen(listening, 16);
  const inet::Endpoint open{kLoopback, ntohs(a.sin_port)};
  // One of its own, so that what it accepts is the case's connection.
  const int closing = Bound(&a);
  listen(closing, 16);
  const inet::Endpoint closes{kLoopback, ntohs(a.sin_port)};
  const int closed = Bound(&a);  // bound, not listening: refused
  const inet::Endpoint refused{kLoopback, ntohs(a.sin_port)};

  struct Case {
    const char* name;
    inet::Endpoint to;
    bool peer_closes;  // accepts and closes before the check
    std::optional<Fault> fault;
  };
  const std::vector<Case> cases = {
      {"connected, peer still there", open, false, std::nullopt},
      {"connected, peer gone at once (CLOSE_WAIT)", closes, true, std::nullopt},
      {"refused", refused, false, kRefused},
      {"not an IPv4 or IPv6 address",
       {inet::Address{1, 2, 3}, 80},
       false,
       kOther},
  };
  for (const Case& c : cases) {
    int fd = -1;
    ConnectCheck check;
    if (c.peer_closes) {
      bool connected = false;
      fd = socket(AF_INET, SOCK_STREAM, 0);
      fcntl(fd, F_SETFL, O_NONBLOCK);
      ASSERT_EQ(StartConnect(fd, c.to, &connected), std::nullopt);
      const int peer = accept(closing, nullptr, nullptr);
      ASSERT_GE(peer, 0);
      close(peer);
      pollfd p{fd, POLLIN, 0};  // the peer's FIN has come
      ASSERT_EQ(poll(&p, 1, 5000), 1);
      check = CheckConnect(fd);
    } else {
      check = Probe(c.to, &fd);
    }
    EXPECT_EQ(check.fault, c.fault) << c.name;
    if (!c.fault) {
      EXPECT_EQ(check.have_rtt, HaveKernelRtt()) << c.name;
      if (check.have_rtt) {
        EXPECT_GT(check.rtt_us, 0) << c.name;
        EXPECT_LT(check.rtt_us, 1000000) << c.name;
      }
    }
    close(fd);
  }
  close(closed);
  close(closing);
  close(listening);
}

}  // namespace
}  // namespace platform
