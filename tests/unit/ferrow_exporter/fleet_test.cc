#include "ferrow_exporter/fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/probe_ring.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace ferrow_exporter {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kHour = 3600'000 * kMs;

// What a scripted lookup gives.
using Addresses = base::Result<std::vector<inet::Address>>;

// Loopback ports in three states: one that listens and completes every
// handshake, one bound without listening (refused), and one whose accept
// queue is full, so that the kernel drops new SYNs (a time-out with no
// address beyond loopback).
class Ports {
 public:
  Ports() : open_(io_), closed_(io_), full_(io_) {
    const tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
    open_.open(tcp::v4());
    open_.bind(any);
    open_.listen(1024);
    closed_.open(tcp::v4());
    closed_.bind(any);
    full_.open(tcp::v4());
    full_.bind(any);
    full_.listen(0);
    Fill();
  }
  ~Ports() {
    boost::system::error_code ignored;
    for (auto& s : fillers_) s->close(ignored);
  }

  std::string Open() const { return Key(open_.local_endpoint()); }
  std::string Closed() const { return Key(closed_.local_endpoint()); }
  std::string Full() const { return Key(full_.local_endpoint()); }
  std::uint16_t OpenPort() const { return open_.local_endpoint().port(); }

 private:
  static std::string Key(const tcp::endpoint& e) {
    return "127.0.0.1:" + std::to_string(e.port());
  }

  // Connects until one connection does not complete: the queue is full.
  void Fill() {
    for (int i = 0; i < 16; ++i) {
      auto s = std::make_unique<tcp::socket>(io_);
      bool done = false;
      s->async_connect(full_.local_endpoint(),
                       [&](const boost::system::error_code&) { done = true; });
      io_.restart();
      io_.run_for(milliseconds(300));
      fillers_.push_back(std::move(s));
      if (!done) return;
    }
    ADD_FAILURE() << "the accept queue never filled";
  }

  asio::io_context io_;
  tcp::acceptor open_;
  tcp::acceptor closed_;
  tcp::acceptor full_;
  std::vector<std::unique_ptr<tcp::socket>> fillers_;
};

struct Seen {
  std::string key;
  ProbeReport report;
  std::int64_t at_ns;
  std::thread::id thread;
};

// What the sink was given, for waiting on from the test's thread.
class Recorder {
 public:
  Fleet::Sink Sink() {
    return [this](const std::string& key, const ProbeReport& r) {
      std::lock_guard<std::mutex> lk(m_);
      seen_.push_back({key, r, platform::NowNs(), std::this_thread::get_id()});
      cv_.notify_all();
    };
  }
  std::vector<Seen> Of(const std::string& key) {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<Seen> out;
    for (const Seen& s : seen_) {
      if (s.key == key) out.push_back(s);
    }
    return out;
  }
  std::vector<Seen> All() {
    std::lock_guard<std::mutex> lk(m_);
    return seen_;
  }
  // Bounded wait until key has n reports.
  bool Wait(const std::string& key, std::size_t n,
            milliseconds most = milliseconds(10000)) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, most, [&] {
      std::size_t c = 0;
      for (const Seen& s : seen_) c += s.key == key ? 1 : 0;
      return c >= n;
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

probe::TargetKey Key(const std::string& text) {
  return *probe::ParseTargetKey(text).key;
}

// The fleet's keys, each known to be good, with no family of their own.
std::vector<FleetTarget> Keys(const std::vector<std::string>& texts) {
  std::vector<FleetTarget> keys;
  for (const std::string& t : texts) keys.push_back({Key(t), 0});
  return keys;
}

// ProbeNow's answer, waited for.
ProbeReport ProbeNowAndWait(Fleet* f, const std::string& key,
                            std::int64_t timeout_ns,
                            Fleet::Allow allow = nullptr) {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  ProbeReport got;
  f->ProbeNow(
      *probe::ParseTargetKey(key).key, timeout_ns,
      [&](const ProbeReport& r) {
        std::lock_guard<std::mutex> lk(m);
        got = r;
        ++calls;
        cv.notify_all();
      },
      std::move(allow));
  std::unique_lock<std::mutex> lk(m);
  EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return calls; }));
  return got;
}

std::unique_ptr<Fleet> StartFleet(const FleetOptions& o, Recorder* rec) {
  std::unique_ptr<Fleet> f;
  const base::Status started = Fleet::Start(o, rec->Sink(), &f);
  EXPECT_TRUE(started.Ok()) << started.Message();
  EXPECT_TRUE(f);
  return f;
}

// Each case both ways a Linux loop waits for its probes: through the
// kernel's io_uring where it gives one, and with the readiness loop it
// falls back to (forced by FERROW_EXPORTER_RING=0). Elsewhere the two are
// the same.
void ForceReadySet(bool force) {
#ifdef _WIN32
  _putenv_s("FERROW_EXPORTER_RING", force ? "0" : "");
#else
  if (force) {
    ::setenv("FERROW_EXPORTER_RING", "0", 1);
  } else {
    ::unsetenv("FERROW_EXPORTER_RING");
  }
#endif
}

class FleetTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ForceReadySet(!GetParam()); }
  void TearDown() override { ForceReadySet(false); }
};
using FleetDeathTest = FleetTest;

std::string WaitName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Ring" : "ReadySet";
}

// How a loop must wait: the ring where it can be had and is not refused.
std::string WaitsFor(bool ring) {
#ifdef _WIN32
  (void)ring;
  return "iocp";
#else
  return ring && platform::ProbeRing::Open() ? "io_uring" : "epoll";
#endif
}

INSTANTIATE_TEST_SUITE_P(Waits, FleetTest, ::testing::Bool(), WaitName);
// Its cases are the POSIX systems'.
#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(Waits, FleetDeathTest, ::testing::Bool(), WaitName);
#endif

FleetOptions Fast(std::int64_t interval_ms, std::int64_t timeout_ms) {
  FleetOptions o;
  o.interval_ns = interval_ms * kMs;
  o.timeout_ns = timeout_ms * kMs;
  return o;
}

TEST_P(FleetTest, OptionsOutOfRangeAreRefused) {
  const std::vector<void (*)(FleetOptions*)> bad = {
      [](FleetOptions* o) { o->interval_ns = 0; },
      [](FleetOptions* o) { o->timeout_ns = -1; },
      [](FleetOptions* o) { o->resolve_every_ns = 0; },
      [](FleetOptions* o) { o->min_reply_ns = -1; },
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    FleetOptions o;
    bad[i](&o);
    std::unique_ptr<Fleet> fleet;
    const base::Status s = Fleet::Start(
        o, [](auto&&...) {}, &fleet);
    EXPECT_FALSE(s.Ok()) << i;
    EXPECT_EQ(s.Message(),
              "interval, time-out and resolve interval must be positive")
        << i;
    EXPECT_EQ(fleet, nullptr) << i;
  }
}

TEST_P(FleetTest, LoopsOutOfRangeAreRefused) {
  for (const std::size_t threads : {std::size_t{0}, Fleet::kMostLoops + 1}) {
    FleetOptions o;
    o.threads = threads;
    std::unique_ptr<Fleet> fleet;
    const base::Status s = Fleet::Start(
        o, [](auto&&...) {}, &fleet);
    EXPECT_EQ(s.Message(), "threads must be from 1 to 256") << threads;
    EXPECT_EQ(fleet, nullptr) << threads;
  }
}

// Four loops: every target probed (127.0.0.1's answer, the others refuse),
// each always on the thread of its loop,
// a name's with its answer; a new set moves no key; Stop waits for no due
// time or time-out of an idle fleet.
TEST_P(FleetTest, SeveralLoopsKeepEachKeyOnItsLoop) {
  Ports ports;
  Recorder rec;
  FleetOptions o = Fast(500, 4000);
  o.threads = 4;
  o.lookup = [](const std::string&) -> Addresses {
    return std::vector<inet::Address>{{127, 0, 0, 1}};
  };
  auto fleet = StartFleet(o, &rec);
  const std::string port = std::to_string(ports.OpenPort());
  std::vector<std::string> first;
  for (int i = 1; i <= 16; ++i) {
    first.push_back("127.0.0." + std::to_string(i) + ":" + port);
  }
  for (const char* name : {"a.test", "b.test", "c.test", "d.test"}) {
    first.push_back(std::string(name) + ":" + port);
  }
  fleet->SetTargets(Keys(first));
  for (const std::string& k : first) ASSERT_TRUE(rec.Wait(k, 1)) << k;
  // Half kept, half new.
  std::vector<std::string> second(first.begin(), first.begin() + 10);
  for (int i = 17; i <= 26; ++i) {
    second.push_back("127.0.0." + std::to_string(i) + ":" + port);
  }
  fleet->SetTargets(Keys(second));
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(rec.Wait(second[i], 3)) << second[i];
  }
  for (std::size_t i = 10; i < second.size(); ++i) {
    ASSERT_TRUE(rec.Wait(second[i], 1)) << second[i];
  }
  const auto start = std::chrono::steady_clock::now();
  fleet->Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, milliseconds(1500));

  std::map<std::string, std::thread::id> thread_of;
  std::map<std::size_t, std::thread::id> thread_of_loop;
  std::set<std::thread::id> threads;
  for (const Seen& s : rec.All()) {
    const auto [at, fresh] = thread_of.emplace(s.key, s.thread);
    EXPECT_EQ(at->second, s.thread) << s.key << " changed threads";
    const std::size_t loop = Fleet::LoopOf(Key(s.key), 4);
    const auto [lat, lfresh] = thread_of_loop.emplace(loop, s.thread);
    EXPECT_EQ(lat->second, s.thread) << s.key << " off loop " << loop;
    threads.insert(s.thread);
  }
  // Twenty-six keys hashed over four loops use them all.
  EXPECT_EQ(threads.size(), 4U);
  EXPECT_EQ(thread_of_loop.size(), 4U);
}

TEST_P(FleetTest, WhatAProbeComesTo) {
  Ports ports;
  struct Case {
    std::string key;
    bool reply;
    std::size_t reason;
  };
  const std::vector<Case> cases = {
      {ports.Open(), true, 0},
      {ports.Closed(), false, kRefused},
      {ports.Full(), false, kTimeout},
  };
  Recorder rec;
  auto fleet = StartFleet(Fast(100, 300), &rec);
  EXPECT_EQ(fleet->Waits(), WaitsFor(GetParam()));
  std::vector<std::string> keys;
  for (const Case& c : cases) keys.push_back(c.key);
  const std::int64_t started_ms = platform::UnixNowMs();
  fleet->SetTargets(Keys(keys));
  for (const Case& c : cases) {
    // On its schedule, and once now.
    ASSERT_TRUE(rec.Wait(c.key, 2)) << c.key;
    const ProbeReport now = ProbeNowAndWait(fleet.get(), c.key, 300 * kMs);
    for (const ProbeReport& r : {rec.Of(c.key)[0].report, now}) {
      EXPECT_EQ(r.reply, c.reply) << c.key;
      if (!c.reply) {
        EXPECT_EQ(r.reason, c.reason) << c.key;
      }
      EXPECT_GE(r.unix_ms, started_ms) << c.key;
      // Loopback answers well inside a second, whichever figure it is.
      if (c.reply) {
        EXPECT_LT(r.micros, 1000000) << c.key;
      }
    }
    if (c.reason == kTimeout) {
      const std::vector<Seen> s = rec.Of(c.key);
      EXPECT_GE(s[0].report.micros, 300000) << "span of a time-out";
    }
  }
#ifdef __linux__
  EXPECT_TRUE(Fleet::KernelRtt());
#endif
}

// The addresses told, in order, per key.
class AddressLog {
 public:
  void Add(const std::string& key, const AddressReport& r) {
    std::lock_guard<std::mutex> lk(m_);
    seen_[key].push_back(r);
  }
  std::vector<AddressReport> Of(const std::string& key) {
    std::lock_guard<std::mutex> lk(m_);
    return seen_[key];
  }

 private:
  std::mutex m_;
  std::map<std::string, std::vector<AddressReport>> seen_;
};

TEST_P(FleetTest, AFailedLookupIsNoProbeAndTheLastAddressStays) {
  Ports ports;
  std::atomic<bool> answer{true};
  std::mutex m;
  std::vector<std::thread::id> lookup_threads;
  FleetOptions o = Fast(100, 300);
  o.resolve_every_ns = 150 * kMs;
  o.lookup = [&](const std::string& host) -> Addresses {
    {
      std::lock_guard<std::mutex> lk(m);
      lookup_threads.push_back(std::this_thread::get_id());
    }
    if (host == "up.test" && answer) {
      // The first IPv4 address is taken: ::1 has no listener on the port.
      return std::vector<inet::Address>{
          inet::Address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
          inet::Address{127, 0, 0, 1}};
    }
    return base::Status::Unavailable("lookup " + host + ": no such host");
  };
  AddressLog addresses;
  o.addresses = [&](const std::string& key, const AddressReport& r) {
    addresses.Add(key, r);
  };
  Recorder rec;
  auto fleet = StartFleet(o, &rec);
  const std::string up = "up.test:" + std::to_string(ports.OpenPort());
  const std::string never = "never.test:80";
  fleet->SetTargets(Keys({up, never, ports.Open()}));
  ASSERT_TRUE(rec.Wait(up, 3));
  answer = false;
  // Lookups now fail: the probes still reach the last address, and only
  // the lookups tell the failures.
  const auto failed_lookups = [&] {
    int n = 0;
    for (const AddressReport& r : addresses.Of(up)) n += r.ok ? 0 : 1;
    return n;
  };
  for (int i = 0; i < 500 && failed_lookups() < 3; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_GE(failed_lookups(), 3);
  const std::size_t before = rec.Of(up).size();
  ASSERT_TRUE(rec.Wait(up, before + 3));
  ASSERT_TRUE(rec.Wait(never, 4));
  fleet->Stop();
  for (const Seen& s : rec.Of(up)) EXPECT_TRUE(s.report.reply);
  const inet::Address loopback{127, 0, 0, 1};
  for (const AddressReport& r : addresses.Of(up)) {
    EXPECT_TRUE(r.named);
    EXPECT_EQ(r.address, loopback);
    EXPECT_GE(r.lookup_ns, 0);
  }
  // A name never found: every due probe fails, lookup; its lookups tell
  // no address.
  for (const Seen& s : rec.Of(never)) {
    EXPECT_FALSE(s.report.reply);
    EXPECT_EQ(s.report.reason, kLookup);
  }
  ASSERT_FALSE(addresses.Of(never).empty());
  for (const AddressReport& r : addresses.Of(never)) {
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.address.empty());
  }
  // A literal is told once, as it is.
  const std::vector<AddressReport> literal = addresses.Of(ports.Open());
  ASSERT_EQ(literal.size(), 1U);
  EXPECT_FALSE(literal[0].named);
  EXPECT_EQ(literal[0].address, loopback);
  const std::thread::id probing = rec.All()[0].thread;
  std::lock_guard<std::mutex> lk(m);
  ASSERT_FALSE(lookup_threads.empty());
  for (const std::thread::id& t : lookup_threads) EXPECT_NE(t, probing);
}

// A port of both loopbacks where one family listens and the other's is
// bound without listening: a reply tells which address a probe went to.
class FamilyPort {
 public:
  explicit FamilyPort(bool v6_listens) : listening_(io_), closed_(io_) {
    const asio::ip::address v4 = asio::ip::address_v4::loopback();
    const asio::ip::address v6 = asio::ip::address_v6::loopback();
    const asio::ip::address& on = v6_listens ? v6 : v4;
    const asio::ip::address& off = v6_listens ? v4 : v6;
    for (int i = 0; i < 100 && port_ == 0; ++i) {
      if (!Bind(&listening_, {on, 0})) return;
      boost::system::error_code ec;
      listening_.listen(1024, ec);
      const std::uint16_t port = listening_.local_endpoint(ec).port();
      // The other family's port taken already: another pair.
      if (!ec && Bind(&closed_, {off, port})) {
        port_ = port;
      } else {
        listening_.close(ec);
      }
    }
  }
  // 0: no IPv6 loopback, or no pair free.
  std::uint16_t Port() const { return port_; }

 private:
  static bool Bind(tcp::acceptor* a, const tcp::endpoint& e) {
    boost::system::error_code ec;
    a->open(e.protocol(), ec);
    if (!ec && e.address().is_v6()) a->set_option(asio::ip::v6_only(true), ec);
    if (!ec) a->bind(e, ec);
    if (ec) a->close(ec);
    return a->is_open();
  }

  asio::io_context io_;
  tcp::acceptor listening_;
  tcp::acceptor closed_;
  std::uint16_t port_ = 0;
};

// A name with an IPv6 and an IPv4 address (IPv6 first, as resolvers often
// give it), one with an IPv4 address only; lookups counted per name.
class TwoFamilies {
 public:
  std::function<Addresses(const std::string&)> Fn() {
    return [this](const std::string& host) -> Addresses {
      std::lock_guard<std::mutex> lk(m_);
      ++count_[host];
      if (host == "both.test") return std::vector<inet::Address>{kV6, kV4};
      if (host == "v4only.test") return std::vector<inet::Address>{kV4};
      return base::Status::Unavailable("lookup " + host + ": no such host");
    };
  }
  int Count(const std::string& host) {
    std::lock_guard<std::mutex> lk(m_);
    return count_[host];
  }

  static inline const inet::Address kV4{127, 0, 0, 1};
  static inline const inet::Address kV6{0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 1};

 private:
  std::mutex m_;
  std::map<std::string, int> count_;
};

// The last address told for key.
inet::Address LastTold(AddressLog* log, const std::string& key) {
  const std::vector<AddressReport> told = log->Of(key);
  return told.empty() ? inet::Address{1} : told.back().address;
}

// Each target's family, or -6's for one without: the same name probed at
// its IPv6 address for one target and its IPv4 one for another, from one
// lookup; a literal as it is, whatever its family says.
TEST_P(FleetTest, ATargetsFamilyChoosesItsAddressFromTheSharedLookup) {
  struct Case {
    const char* name;
    bool ipv6;   // -6
    int family;  // the target's
    bool v6;     // the address it is probed at
  };
  const std::vector<Case> cases = {
      {"none of its own, -6 off", false, 0, false},
      {"family=6, -6 off", false, 6, true},
      {"none of its own, -6 on", true, 0, true},
      {"family=4, -6 on", true, 4, false},
  };
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "-6 on" : "-6 off");
    std::vector<std::unique_ptr<FamilyPort>> ports;
    std::vector<FleetTarget> set;
    std::vector<const Case*> of;
    for (const Case& c : cases) {
      if (c.ipv6 != ipv6) continue;
      ports.push_back(std::make_unique<FamilyPort>(c.v6));
      if (ports.back()->Port() == 0) GTEST_SKIP() << "no IPv6 loopback";
      set.push_back(
          {Key("both.test:" + std::to_string(ports.back()->Port())), c.family});
      of.push_back(&c);
    }
    // An IPv4 literal said to be IPv6: probed at its address all the same.
    FamilyPort v4(false);
    const std::string literal = "127.0.0.1:" + std::to_string(v4.Port());
    set.push_back({Key(literal), 6});
    TwoFamilies names;
    FleetOptions o = Fast(100, 1000);
    o.ipv6 = ipv6;
    o.resolve_every_ns = kHour;
    o.lookup = names.Fn();
    AddressLog addresses;
    o.addresses = [&](const std::string& key, const AddressReport& r) {
      addresses.Add(key, r);
    };
    Recorder rec;
    auto fleet = StartFleet(o, &rec);
    fleet->SetTargets(set);
    for (std::size_t i = 0; i < set.size(); ++i) {
      const std::string key = set[i].key.Text();
      SCOPED_TRACE(i < of.size() ? of[i]->name : "literal");
      ASSERT_TRUE(rec.Wait(key, 2));
      for (const Seen& s : rec.Of(key)) {
        EXPECT_TRUE(s.report.reply) << "reason " << s.report.reason;
      }
      const bool v6 = i < of.size() && of[i]->v6;
      EXPECT_EQ(LastTold(&addresses, key),
                v6 ? TwoFamilies::kV6 : TwoFamilies::kV4);
    }
    EXPECT_EQ(names.Count("both.test"), 1);
    // A probe asked for follows -6: the other family's address refuses.
    for (std::size_t i = 0; i < of.size(); ++i) {
      const ProbeReport now =
          ProbeNowAndWait(fleet.get(), set[i].key.Text(), 1000 * kMs);
      EXPECT_EQ(now.reply, of[i]->v6 == ipv6) << of[i]->name;
    }
  }
}

// A kept target whose family changes is probed at the other address from
// its next due time, on its schedule and with no new lookup; one whose name
// has no address of the new family has none; a new target of a name the
// fleet has takes the last answer at once.
TEST_P(FleetTest, AChangedFamilyChoosesAgainAtOnceOnItsSchedule) {
  const FamilyPort v6(true);
  const FamilyPort v4(false);
  const FamilyPort more(true);
  if (v6.Port() == 0 || v4.Port() == 0 || more.Port() == 0) {
    GTEST_SKIP() << "no IPv6 loopback";
  }
  const std::string moved = "both.test:" + std::to_string(v6.Port());
  const std::string lost = "v4only.test:" + std::to_string(v4.Port());
  const std::string added = "both.test:" + std::to_string(more.Port());
  TwoFamilies names;
  const std::int64_t interval = 400 * kMs;
  FleetOptions o = Fast(400, 1000);
  o.resolve_every_ns = kHour;
  o.lookup = names.Fn();
  AddressLog addresses;
  o.addresses = [&](const std::string& key, const AddressReport& r) {
    addresses.Add(key, r);
  };
  Recorder rec;
  auto fleet = StartFleet(o, &rec);
  fleet->SetTargets({{Key(moved), 0}, {Key(lost), 0}});
  ASSERT_TRUE(rec.Wait(moved, 2));
  ASSERT_TRUE(rec.Wait(lost, 2));
  // IPv4 first: refused there.
  EXPECT_FALSE(rec.Of(moved)[0].report.reply);
  EXPECT_TRUE(rec.Of(lost)[0].report.reply);
  ASSERT_TRUE(rec.Wait(moved, 3));
  const std::size_t before = rec.Of(moved).size();
  const std::size_t lost_before = rec.Of(lost).size();
  const std::int64_t changed = platform::NowNs();
  fleet->SetTargets({{Key(moved), 6}, {Key(lost), 6}, {Key(added), 6}});
  ASSERT_TRUE(rec.Wait(moved, before + 2));
  ASSERT_TRUE(rec.Wait(lost, lost_before + 2));
  ASSERT_TRUE(rec.Wait(added, 2));
  fleet->Stop();
  const std::vector<Seen> m = rec.Of(moved);
  // Not started again: no probe at once after the change, which came just
  // after one of its probes.
  EXPECT_GE(m[before].at_ns - m[before - 1].at_ns, interval / 2);
  EXPECT_GE(m[before].at_ns, changed);
  for (std::size_t i = before; i < m.size(); ++i) {
    EXPECT_TRUE(m[i].report.reply) << "probe " << i;
  }
  const std::vector<AddressReport> told = addresses.Of(moved);
  ASSERT_EQ(told.size(), 2U);
  EXPECT_EQ(told[0].address, TwoFamilies::kV4);
  EXPECT_TRUE(told[0].named);
  // Chosen again, no lookup of its own to count.
  EXPECT_EQ(told[1].address, TwoFamilies::kV6);
  EXPECT_FALSE(told[1].named);
  // No IPv6 address of its name: the IPv4 one is not probed any more.
  const std::vector<Seen> l = rec.Of(lost);
  for (std::size_t i = lost_before; i < l.size(); ++i) {
    EXPECT_FALSE(l[i].report.reply) << "probe " << i;
    EXPECT_EQ(l[i].report.reason, kLookup) << "probe " << i;
  }
  EXPECT_TRUE(LastTold(&addresses, lost).empty());
  for (const Seen& s : rec.Of(added)) EXPECT_TRUE(s.report.reply);
  EXPECT_EQ(LastTold(&addresses, added), TwoFamilies::kV6);
  // One lookup each, at the start: the rounds are an hour apart.
  EXPECT_EQ(names.Count("both.test"), 1);
  EXPECT_EQ(names.Count("v4only.test"), 1);
}

// A name whose lookup does not come back within its bound: its first probe
// fails (lookup) then, not when the lookup ends, and the names beside it
// are probed meanwhile. The due times it waited through are not late: the
// machine kept up.
TEST_P(FleetTest, AStuckLookupFailsAtItsBoundAndHoldsUpNoOtherName) {
  Ports ports;
  auto release = std::make_shared<std::atomic<bool>>(false);
  FleetOptions o = Fast(50, 300);
  o.lookups.bound_ns = 500 * kMs;
  o.lookup = [release](const std::string& host) -> Addresses {
    for (int i = 0; i < 500 && host == "stuck.test" && !*release; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return std::vector<inet::Address>{inet::Address{127, 0, 0, 1}};
  };
  Recorder rec;
  auto fleet = StartFleet(o, &rec);
  const std::string port = std::to_string(ports.OpenPort());
  const std::string stuck = "stuck.test:" + port;
  const std::string fine = "fine.test:" + port;
  const std::int64_t set = platform::NowNs();
  fleet->SetTargets(Keys({stuck, fine}));
  ASSERT_TRUE(rec.Wait(stuck, 1));
  ASSERT_TRUE(rec.Wait(fine, 3));
  const Seen first = rec.Of(stuck)[0];
  EXPECT_FALSE(first.report.reply);
  EXPECT_EQ(first.report.reason, kLookup);
  EXPECT_GE(first.at_ns - set, 500 * kMs);
  EXPECT_LT(rec.Of(fine)[0].at_ns, first.at_ns);
  // Ten due times passed while it waited; a probe of the other name late
  // now and then on a loaded machine is no fault.
  EXPECT_LT(fleet->LateProbes(), 5);
  *release = true;
}

TEST_P(FleetTest, ProbeNowLooksANameUp) {
  Ports ports;
  FleetOptions o;
  o.lookup = [](const std::string& host) -> Addresses {
    if (host != "up.test") {
      return base::Status::Unavailable("lookup " + host + ": no such host");
    }
    return std::vector<inet::Address>{inet::Address{127, 0, 0, 1}};
  };
  Recorder rec;
  auto fleet = StartFleet(o, &rec);
  const std::string port = std::to_string(ports.OpenPort());
  EXPECT_TRUE(
      ProbeNowAndWait(fleet.get(), "up.test:" + port, kMs * 1000).reply);
  const ProbeReport r =
      ProbeNowAndWait(fleet.get(), "down.test:" + port, 1000 * kMs);
  EXPECT_FALSE(r.reply);
  EXPECT_EQ(r.reason, kLookup);
  // No time left: a failure at once.
  const ProbeReport none = ProbeNowAndWait(fleet.get(), ports.Open(), 0);
  EXPECT_FALSE(none.reply);
  EXPECT_EQ(none.reason, kTimeout);
  fleet->Stop();
  const ProbeReport after =
      ProbeNowAndWait(fleet.get(), ports.Open(), kMs * 1000);
  EXPECT_FALSE(after.reply);
  EXPECT_EQ(after.reason, kOther);
  // ProbeNow is not a scheduled probe: nothing went to the sink.
  EXPECT_TRUE(rec.All().empty());
}

// The allow is asked for the address itself, a name's once looked up, and
// a no ends the probe as refused.
TEST_P(FleetTest, ProbeNowAsksTheAllowForTheAddress) {
  Ports ports;
  FleetOptions o;
  o.lookup = [](const std::string&) -> Addresses {
    return std::vector<inet::Address>{inet::Address{127, 0, 0, 1}};
  };
  Recorder rec;
  auto fleet = StartFleet(o, &rec);
  const std::string port = std::to_string(ports.OpenPort());
  std::mutex m;
  std::vector<inet::Address> asked;
  const auto allow = [&](bool yes) {
    return [&, yes](const inet::Address& a) {
      std::lock_guard<std::mutex> lk(m);
      asked.push_back(a);
      return yes;
    };
  };
  for (const std::string& key : {ports.Open(), "up.test:" + port}) {
    SCOPED_TRACE(key);
    const ProbeReport no =
        ProbeNowAndWait(fleet.get(), key, kMs * 1000, allow(false));
    EXPECT_TRUE(no.refused);
    EXPECT_FALSE(no.reply);
    EXPECT_EQ(no.micros, 0);
    const ProbeReport yes =
        ProbeNowAndWait(fleet.get(), key, kMs * 1000, allow(true));
    EXPECT_FALSE(yes.refused);
    EXPECT_TRUE(yes.reply);
  }
  std::lock_guard<std::mutex> lk(m);
  EXPECT_EQ(asked, std::vector<inet::Address>(4, inet::Address{127, 0, 0, 1}));
}

TEST_P(FleetTest, ProbeNowEndsWithinItsTimeOutWhileALookupHangs) {
  Ports ports;
  // Shared: the lookup thread outlives the fleet.
  auto release = std::make_shared<std::atomic<bool>>(false);
  FleetOptions o;
  o.lookup = [release](const std::string&) -> Addresses {
    for (int i = 0; i < 500 && !*release; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return std::vector<inet::Address>{inet::Address{127, 0, 0, 1}};
  };
  Recorder rec;
  auto fleet = StartFleet(o, &rec);
  const std::string key = "slow.test:" + std::to_string(ports.OpenPort());
  const auto start = std::chrono::steady_clock::now();
  const ProbeReport r = ProbeNowAndWait(fleet.get(), key, 200 * kMs);
  // The time-out, not the lookup's 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
  EXPECT_FALSE(r.reply);
  EXPECT_EQ(r.reason, kTimeout);
  *release = true;
}

TEST_P(FleetTest, RepliesFasterThanTheLeastAreNotReported) {
  Ports ports;
  FleetOptions o = Fast(50, 300);
  o.min_reply_ns = 1000 * kMs;
  Recorder rec;
  auto fleet = StartFleet(o, &rec);
  fleet->SetTargets(Keys({ports.Open(), ports.Closed()}));
  ASSERT_TRUE(rec.Wait(ports.Closed(), 6));
  EXPECT_TRUE(rec.Of(ports.Open()).empty());
  // A probe asked for counts however fast.
  EXPECT_TRUE(ProbeNowAndWait(fleet.get(), ports.Open(), 300 * kMs).reply);
}

TEST_P(FleetTest, NewTargetsLeaveTheOthersOnTheirScheduleAndGoneOnesStop) {
  Ports ports;
  Recorder rec;
  const std::int64_t interval = 400 * kMs;
  auto fleet = StartFleet(Fast(400, 1000), &rec);
  const std::string port = std::to_string(ports.OpenPort());
  const std::string kept = "127.0.0.1:" + port;
  const std::string gone = "127.0.0.2:" + port;
  const std::string hanging = ports.Full();  // in flight when removed
  const std::string added = "127.0.0.3:" + port;
  fleet->SetTargets(Keys({kept, gone, hanging}));
  ASSERT_TRUE(rec.Wait(kept, 2));
  // A third of the way between two of kept's probes; were kept started
  // again, as the first of the new set, it would be probed at once.
  std::this_thread::sleep_for(milliseconds(100));
  fleet->SetTargets(Keys({kept, added}));
  // Every change before this probe ran first on the loop.
  ProbeNowAndWait(fleet.get(), kept, interval);
  const std::int64_t changed = platform::NowNs();
  ASSERT_TRUE(rec.Wait(added, 3));
  ASSERT_TRUE(rec.Wait(kept, 6));
  fleet->Stop();
  // A probe may come late on a loaded machine, never early: every later
  // one stays on the grid of the first two, none comes before it, as a
  // target started again would (at once, 300 ms ahead of its grid).
  const std::vector<Seen> k = rec.Of(kept);
  const std::int64_t grid = std::min(k[0].at_ns, k[1].at_ns - interval);
  for (std::size_t i = 2; i < k.size(); ++i) {
    const std::int64_t phase =
        k[i].at_ns - static_cast<std::int64_t>(i) * interval;
    EXPECT_GT(phase, grid - 200 * kMs) << "probe " << i;
  }
  for (const Seen& s : rec.Of(gone)) EXPECT_LT(s.at_ns, changed);
  // Its probe in flight would have timed out after the change.
  EXPECT_TRUE(rec.Of(hanging).empty());
}

TEST_P(FleetTest, ProbesPastTheBudgetAreSkippedNotFailed) {
  Ports ports;
  Recorder rec;
  FleetOptions o = Fast(50, 1000);
  o.most_in_flight = 1;
  auto fleet = StartFleet(o, &rec);
  // The hanging target's probes, one after another, hold the one place.
  fleet->SetTargets(Keys({ports.Full(), ports.Open()}));
  for (int i = 0; i < 300 && fleet->SkippedProbes() < 5; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_GE(fleet->SkippedProbes(), 5);
  // A probe asked for is the endpoint's, outside the budget.
  EXPECT_TRUE(ProbeNowAndWait(fleet.get(), ports.Open(), 1000 * kMs).reply);
  fleet->Stop();
  for (const Seen& s : rec.Of(ports.Open())) EXPECT_TRUE(s.report.reply);
  for (const Seen& s : rec.Of(ports.Full())) {
    EXPECT_EQ(s.report.reason, kTimeout);
  }
}

#if defined(__linux__)
// The kernel sends a dropped SYN again after a second: a time-out after it
// tells the SYN sent again.
TEST_P(FleetTest, ATimeOutCountsItsSynsSentAgain) {
  Ports ports;
  Recorder rec;
  auto fleet = StartFleet(Fast(5000, 1500), &rec);
  fleet->SetTargets(Keys({ports.Full()}));
  ASSERT_TRUE(rec.Wait(ports.Full(), 1));
  const ProbeReport r = rec.Of(ports.Full())[0].report;
  EXPECT_EQ(r.reason, kTimeout);
  EXPECT_EQ(r.syn_retransmits, 1);
}
#endif

TEST_P(FleetTest, SilentTargetsTimeOutOnSchedule) {
  Ports ports;
  struct Case {
    const char* name;
    std::int64_t interval_ms;
    std::int64_t timeout_ms;
  };
  const std::vector<Case> cases = {
      // The defaults' shape: each probe times out just as the next is due,
      // which must start then rather than be skipped.
      {"time-out as long as the interval", 200, 200},
      {"time-out shorter than the interval", 300, 100},
  };
  for (const Case& c : cases) {
    Recorder rec;
    auto fleet = StartFleet(Fast(c.interval_ms, c.timeout_ms), &rec);
    fleet->SetTargets(Keys({ports.Full()}));
    ASSERT_TRUE(rec.Wait(ports.Full(), 5)) << c.name;
    fleet->Stop();
    const std::vector<Seen> s = rec.Of(ports.Full());
    for (const Seen& x : s) {
      EXPECT_EQ(x.report.reason, kTimeout) << c.name;
      EXPECT_GE(x.report.micros, c.timeout_ms * 1000) << c.name;
      if (c.timeout_ms < c.interval_ms) {
        // Ended by its own time-out, not by the next due time.
        EXPECT_LT(x.report.micros, (c.timeout_ms + c.interval_ms) * 500)
            << c.name;
      }
    }
    // Late probes do not add up: the schedule stays on its grid, so the
    // mean spacing is the interval, give or take one delay shared out.
    // Skipping every other due time would double it.
    const std::int64_t mean = (s.back().at_ns - s.front().at_ns) /
                              static_cast<std::int64_t>(s.size() - 1);
    EXPECT_LT(mean, c.interval_ms * kMs * 3 / 2) << c.name;
  }
}

TEST_P(FleetTest, ASinkThatThrowsDoesNotStopTheSchedule) {
  Ports ports;
  FleetOptions o = Fast(50, 300);
  o.lookup = [](const std::string& host) -> Addresses {
    return base::Status::Unavailable("lookup " + host + ": no such host");
  };
  Recorder rec;
  const Fleet::Sink record = rec.Sink();
  std::unique_ptr<Fleet> fleet;
  // Out of memory on every report: failures found by the probe's own
  // time (a name with no address) and by its connection alike.
  const base::Status started = Fleet::Start(
      o,
      [&record](const std::string& key, const ProbeReport& r) {
        record(key, r);
        throw std::bad_alloc();
      },
      &fleet);
  ASSERT_TRUE(started.Ok()) << started.Message();
  fleet->SetTargets(Keys({"never.test:80", ports.Closed()}));
  EXPECT_TRUE(rec.Wait("never.test:80", 6));
  EXPECT_TRUE(rec.Wait(ports.Closed(), 6));
}

TEST_P(FleetTest, StopIsBoundedByTheTimeOutWhileProbesHang) {
  Ports ports;
  Recorder rec;
  auto fleet = StartFleet(Fast(100, 500), &rec);
  const std::string full = ports.Full();
  fleet->SetTargets(Keys({full}));
  // Names whose lookups never end hold no more than the time-out either.
  FleetOptions o = Fast(100, 500);
  // Shared: the lookup thread outlives Stop.
  auto release = std::make_shared<std::atomic<bool>>(false);
  o.lookup = [release](const std::string&) -> Addresses {
    for (int i = 0; i < 500 && !*release; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return base::Status::Unavailable("slow");
  };
  Recorder rec2;
  auto named = StartFleet(o, &rec2);
  named->SetTargets(Keys({"slow.test:80"}));
  std::this_thread::sleep_for(milliseconds(150));
  const auto start = std::chrono::steady_clock::now();
  fleet->Stop();
  named->Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  // Within the time-out (a lookup waited for as long), not the lookup's 5 s.
  EXPECT_LT(took, milliseconds(3000));
  fleet->Stop();  // again: nothing
  *release = true;
}

#ifndef _WIN32
// Out of descriptors, each probe that cannot open a socket is skipped, no
// failure of its target, and the loop goes on; in a child process, for the
// limit.
void ProbeWithoutDescriptors() {
  Ports ports;
  const std::string port = std::to_string(ports.OpenPort());
  {
    // Every kind of object made once before: a sanitizer checks an object's
    // type the first time with a pipe of its own.
    Recorder warm;
    auto fleet = StartFleet(Fast(50, 2000), &warm);
    fleet->SetTargets(Keys({ports.Closed(), ports.Open()}));
    if (!warm.Wait(ports.Open(), 2)) std::_Exit(6);
    fleet->SetTargets(Keys({ports.Closed()}));
    ProbeNowAndWait(fleet.get(), ports.Open(), 1000 * kMs);
  }
  Recorder rec;
  auto fleet = StartFleet(Fast(100, 2000), &rec);
  const int lowest_free = ::open("/dev/null", O_RDONLY);
  ::close(lowest_free);
  const rlimit rl{static_cast<rlim_t>(lowest_free + 1),
                  static_cast<rlim_t>(lowest_free + 1)};
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) std::_Exit(3);
  // The first probe, hanging, holds the one descriptor left.
  fleet->SetTargets(
      Keys({ports.Full(), "127.0.0.9:" + port, "127.0.0.10:" + port,
            "127.0.0.11:" + port, "127.0.0.12:" + port}));
  for (int i = 0; i < 200 && fleet->SkippedProbes() < 8; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (fleet->SkippedProbes() < 8) std::_Exit(4);
  int other = 0;
  for (const Seen& s : rec.All()) {
    other += !s.report.reply && s.report.reason == kOther ? 1 : 0;
  }
  fleet->Stop();
  std::_Exit(other == 0 ? 0 : 5);
}

TEST_P(FleetDeathTest, OutOfDescriptorsIsASkipNotAFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ProbeWithoutDescriptors(), ::testing::ExitedWithCode(0), "");
}
#endif

#if defined(__linux__)
// As a container's seccomp profile may: io_uring_setup refused (EPERM).
// The fleet then waits with epoll and its probes come to the same.
void ProbeWithTheRingRefused() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof *filter),
                  filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    std::_Exit(2);
  }
  ForceReadySet(false);
  Ports ports;
  Recorder rec;
  std::unique_ptr<Fleet> fleet;
  if (!Fleet::Start(Fast(100, 300), rec.Sink(), &fleet).Ok()) std::_Exit(3);
  if (std::strcmp(fleet->Waits(), "epoll") != 0) std::_Exit(4);
  fleet->SetTargets(Keys({ports.Open(), ports.Closed()}));
  if (!rec.Wait(ports.Open(), 1) || !rec.Wait(ports.Closed(), 1)) {
    std::_Exit(5);
  }
  const bool right = rec.Of(ports.Open())[0].report.reply &&
                     !rec.Of(ports.Closed())[0].report.reply &&
                     rec.Of(ports.Closed())[0].report.reason == kRefused;
  fleet->Stop();
  std::_Exit(right ? 0 : 6);
}

TEST(FleetRingDeathTest, ARefusedRingFallsBackToEpoll) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ProbeWithTheRingRefused(), ::testing::ExitedWithCode(0), "");
}

std::int64_t RssBytes() {
  long pages = 0;
  long rss = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
  std::fclose(f);
  return static_cast<std::int64_t>(rss) * ::sysconf(_SC_PAGESIZE);
}

// A measure, not a check, run by hand (--gtest_also_run_disabled_tests):
// the fleet's own memory for each of 100,000 targets, all probed (refused
// on loopback) over one interval.
TEST_P(FleetTest, DISABLED_OwnMemoryPerTarget) {
  constexpr int kTargets = 100'000;
  std::atomic<std::int64_t> reports{0};
  FleetOptions o = Fast(10'000, 1000);
  // FERROW_LOOPS=N measures N loops; by default, as many as the fleet's.
  const char* loops = std::getenv("FERROW_LOOPS");
  o.threads = loops != nullptr ? std::strtoul(loops, nullptr, 10)
                               : Fleet::LoopsFor(kTargets);
  std::unique_ptr<Fleet> fleet;
  {
    std::vector<FleetTarget> keys;
    for (int i = 0; i < kTargets; ++i) {
      keys.push_back({Key("127." + std::to_string(1 + i / 65536) + "." +
                          std::to_string(i / 256 % 256) + "." +
                          std::to_string(i % 256) + ":9"),
                      0});
    }
    ::malloc_trim(0);
    const std::int64_t before = RssBytes();
    ASSERT_TRUE(Fleet::Start(
                    o,
                    [&](const std::string&, const ProbeReport&) {
                      reports.fetch_add(1, std::memory_order_relaxed);
                    },
                    &fleet)
                    .Ok());
    fleet->SetTargets(keys);
    for (int i = 0; i < 1500 && reports.load() < 2 * kTargets; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    ::malloc_trim(0);
    const std::int64_t after = RssBytes();
    // The keys given are counted out: they were there before, and still.
    std::printf("loops %zu, reports %lld, fleet RSS %lld bytes per target\n",
                o.threads, static_cast<long long>(reports.load()),
                static_cast<long long>((after - before) / kTargets));
  }
  fleet->Stop();
}

// In a network namespace of its own whose one local port is the target's,
// where nothing listens, every probe's socket meets its own handshake: no
// reply, a failure (other), the fleet's and ProbeNow's alike.
void ProbeItself() {
  if (::unshare(CLONE_NEWNET) != 0) std::_Exit(3);
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  if (::ioctl(s, SIOCGIFFLAGS, &lo) != 0) std::_Exit(4);
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0) std::_Exit(4);
  ::close(s);
  const int range =
      ::open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
  const char ports[] = "40000 40000\n";
  if (range < 0 || ::write(range, ports, sizeof ports - 1) < 0) std::_Exit(5);
  ::close(range);
  const std::string key = "127.0.0.1:40000";
  Recorder rec;
  auto fleet = StartFleet(Fast(100, 1000), &rec);
  fleet->SetTargets(Keys({key}));
  if (!rec.Wait(key, 2)) std::_Exit(6);
  const ProbeReport now = ProbeNowAndWait(fleet.get(), key, 1000 * kMs);
  fleet->Stop();
  for (const Seen& seen : rec.Of(key)) {
    if (seen.report.reply || seen.report.reason != kOther) std::_Exit(7);
  }
  std::_Exit(!now.reply && now.reason == kOther ? 0 : 8);
}

TEST_P(FleetDeathTest, ASocketThatMeetsItselfIsNoReply) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ProbeItself(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace ferrow_exporter
