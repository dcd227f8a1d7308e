// The POSIX connector against loopback: outcomes, deadlines and descriptors.
#include "platform/net.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ferrow/probe_loop.h"
#include "platform/clock.h"

namespace platform {
namespace {

const inet::Address kLoopback = {127, 0, 0, 1};

int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// A loopback listener; with backlog 0 and one connection left unaccepted its
// queue is full, so further attempts time out.
class Listener {
 public:
  explicit Listener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, backlog);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  inet::Endpoint To() const { return {kLoopback, port_}; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

inet::Endpoint ClosedPort() {
  // Bound but not listening: connections are refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return {kLoopback, ntohs(a.sin_port)};
}

TEST(ConnectTest, OutcomesOnLoopback) {
  Listener open(16);
  ConnectResult r = Connect(open.To(), 2000000000);
  ASSERT_TRUE(r.ok);
  Close(r.connection);
  r = Connect(open.To(), 0);  // no deadline of our own
  ASSERT_TRUE(r.ok);
  Close(r.connection);
  r = Connect(ClosedPort(), 2000000000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, kRefused);
  r = Connect(open.To(), -1);  // fails at once
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason, kTimeout);
  // Neither IPv4 nor IPv6.
  for (const inet::Address& bad : {inet::Address{}, inet::Address{127, 0, 0},
                                   inet::Address(5, 1), inet::Address(17, 0)}) {
    SCOPED_TRACE(bad.size());
    EXPECT_FALSE(Connect({bad, open.To().port}, 1000000).ok);
  }
}

TEST(ConnectTest, DeadlineIsTheCallPlusTheTimeout) {
  Listener full(0);
  const ConnectResult filler = Connect(full.To(), 1000000000);
  ASSERT_TRUE(filler.ok);
  const ConnectResult more = Connect(full.To(), 200000000);  // may still fit
  const std::int64_t start = NowNs();
  const ConnectResult late = Connect(full.To(), 200000000);
  const std::int64_t elapsed = NowNs() - start;
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.reason, kTimeout);
  EXPECT_GE(elapsed, 190000000);
  EXPECT_LT(elapsed, 1500000000);
  Close(filler.connection);
  if (more.ok) Close(more.connection);
}

TEST(ConnectTest, ManyAttemptsLeaveNoDescriptorBehind) {
  Listener open(512);
  const inet::Endpoint closed = ClosedPort();
  const int before = OpenFds();
  ASSERT_GT(before, 0);
  // The real connector, a fake sleep: 10,000 refused attempts back to back.
  ferrow::Plan plan;
  plan.to = closed;
  plan.dial = "closed";
  plan.timeout_ns = 1000000000;
  plan.pause_ns = ferrow::kFastPauseNs;
  plan.count = 10000;
  ferrow::Tally tally;
  ferrow::RunEnd end;
  ferrow::ProberIO io = ferrow::PlatformIO();
  io.sleep = [](std::int64_t) {};
  io.write = [](std::string_view, const std::function<void()>& count) {
    count();
  };
  // A refused attempt taken for a connection would be discarded as too fast
  // and the loop would never end: stop at the first one.
  struct Connected {};
  io.connect = [real = io.connect](const inet::Endpoint& to,
                                   std::int64_t timeout_ns, SpinWindow spin) {
    const ConnectResult r = real(to, timeout_ns, spin);
    if (r.ok) throw Connected{};
    return r;
  };
  try {
    ferrow::Probe(plan, &tally, &end, io);
  } catch (const Connected&) {
    FAIL() << "an attempt on a closed port connected";
  }
  EXPECT_EQ(tally.Probes(), 10000);
  EXPECT_EQ(tally.Replies(), 0);
  // And established connections are closed again.
  for (int i = 0; i < 200; ++i) {
    const ConnectResult r = Connect(open.To(), 1000000000);
    ASSERT_TRUE(r.ok);
    Close(r.connection);
  }
  EXPECT_EQ(OpenFds(), before);
}

}  // namespace
}  // namespace platform
