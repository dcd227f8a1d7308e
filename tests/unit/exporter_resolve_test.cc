/*
 * Checks how a key is split into host and port, and how a Resolver orders, repeats and abandons
 * name lookups, without a real name service. The Resolver gets its lookup function from a
 * ScriptedLookup, whose gate can hold a lookup still while a test queues more work behind it.
 * Answers may arrive on the lookup thread, so they are gathered under a lock or in atomics and
 * waited for with a time limit. Periods, deadlines and the argument of Stop are in nanoseconds.
 */
#include "exporter/resolve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace exporter {
namespace {

using std::chrono::milliseconds;

TEST(SplitKeyTest, KeysAsFerrowPrintsThem) {
  struct Case {
    const char* key;
    bool ok;
    const char* host;
    int port;
    bool literal;
  };
  const std::vector<Case> cases = {
      {"example.org:443", true, "example.org", 443, false},
      {"198.18.0.2:8080", true, "198.18.0.2", 8080, true},
      {"[2001:db8::1]:443", true, "2001:db8::1", 443, true},
      {"[::ffff:192.0.2.1]:1", true, "::ffff:192.0.2.1", 1, true},
      {"localhost:65535", true, "localhost", 65535, false},
      {"h:0", false, "", 0, false},
      {"h:65536", false, "", 0, false},
      {"h:", false, "", 0, false},
      {":80", false, "", 0, false},
      {"h:8o", false, "", 0, false},
      {"h:+80", false, "", 0, false},
      {"h", false, "", 0, false},
      {"2001:db8::1:443", false, "", 0, false},
      {"[2001:db8::1]443", false, "", 0, false},
      {"[2001:db8::1:443", false, "", 0, false},
      {"[example.org]:443", false, "", 0, false},
      {"[192.0.2.1]:443", false, "", 0, false},
      {"", false, "", 0, false},
  };
  for (const Case& c : cases) {
    KeyParts k;
    ASSERT_EQ(SplitKey(c.key, &k), c.ok) << c.key;
    if (!c.ok) continue;
    EXPECT_EQ(k.host, c.host) << c.key;
    EXPECT_EQ(k.port, c.port) << c.key;
    EXPECT_EQ(k.literal, c.literal) << c.key;
    // Only a literal yields address bytes; for a name such as example.org they stay empty.
    EXPECT_EQ(k.address.empty(), !c.literal) << c.key;
  }
}

// A scripted resolver: names map to address lists; a name it does not know
// fails. Lookups can be held at a gate to see what waits behind one.
// Shared with the lookup thread, which may outlive a test's Resolver.
class ScriptedLookup : public std::enable_shared_from_this<ScriptedLookup> {
 public:
  // The returned function owns a share of this object, so the object must already be held by a
  // shared_ptr; shared_from_this throws for one on the stack.
  cli::LookupFn Fn() {
    return [self = shared_from_this()](
               const std::string& host, std::vector<inet::Address>* out,
               std::string* err) { return self->Lookup(host, out, err); };
  }
  // A call is recorded before it waits at the gate, so WaitStarted, Count and Order see a lookup
  // that is still held. The wait releases m_, which lets the test call them meanwhile. The name is
  // searched for after the gate, so names set during the wait count too.
  bool Lookup(const std::string& host, std::vector<inet::Address>* out,
              std::string* err) {
    {
      std::unique_lock<std::mutex> lk(m_);
      order_.push_back(host);
      ++count_[host];
      cv_.notify_all();
      cv_.wait(lk, [&] { return open_; });
      const auto it = names_.find(host);
      if (it == names_.end()) {
        *err = "lookup " + host + ": no such host";
        return false;
      }
      *out = it->second;
      return true;
    }
  }
  void Set(const std::string& host, std::vector<inet::Address> addrs) {
    std::lock_guard<std::mutex> lk(m_);
    names_[host] = std::move(addrs);
  }
  // No notify is needed, since this only makes the waiting condition false. A lookup already past
  // the gate still finishes.
  void Close() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
  }
  int Count(const std::string& host) {
    std::lock_guard<std::mutex> lk(m_);
    return count_[host];
  }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> lk(m_);
    return order_;
  }
  // Waits (bounded) until n lookups have started.
  bool WaitStarted(std::size_t n) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(10),
                        [&] { return order_.size() >= n; });
  }

 private:
  std::mutex m_;
  // Serves both the gate and WaitStarted, hence notify_all: notify_one could wake the one whose
  // condition has not changed.
  std::condition_variable cv_;
  bool open_ = true;
  std::map<std::string, std::vector<inet::Address>> names_;
  std::map<std::string, int> count_;
  std::vector<std::string> order_;
};

// Written by the callback and read by the test, so both go through m and Get returns a copy. A
// failure has an empty address, which leaves its line ending in a space, as in "gone.test fail ".
struct Answers {
  std::mutex m;
  std::vector<std::string> got;  // "host ok|fail ADDRESS"
  void Add(const std::string& host, bool ok, const inet::Address& a) {
    std::lock_guard<std::mutex> lk(m);
    got.push_back(host + (ok ? " ok " : " fail ") + inet::AddressText(a));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lk(m);
    return got;
  }
};

// Tries f 1000 times, 10 ms apart, then once more: about 10 s before it gives up. f must bear
// being called again and again.
template <typename F>
bool Eventually(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return f();
}

const inet::Address kV4 = {192, 0, 2, 7};
const inet::Address kV6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                           0,    0,    0,    0,    0, 0, 0, 1};

TEST(ResolverTest, NewNamesAtOnceThenEveryRound) {
  auto lookup = std::make_shared<ScriptedLookup>();
  lookup->Set("a.test", {kV6, kV4});
  Answers answers;
  // Rounds are 300 ms apart, which leaves time for the second Keep to come before the next one and
  // still fits two more rounds into the 10 s of Eventually.
  Resolver r(false, 300 * 1000000LL, lookup->Fn(),
             [&](const std::string& h, bool ok, const inet::Address& a) {
               answers.Add(h, ok, a);
             });
  r.Keep({"a.test", "gone.test"});
  ASSERT_TRUE(Eventually([&] { return answers.Get().size() == 2; }));
  // The first IPv4 address, after an IPv6 one; a name with none fails.
  EXPECT_EQ(answers.Get(), (std::vector<std::string>{"a.test ok 192.0.2.7",
                                                     "gone.test fail "}));
  // Keep replaces the list of names rather than adding to it, so gone.test is dropped by being
  // left out.
  r.Keep({"a.test"});
  // Two more rounds: a.test each time, gone.test never again.
  ASSERT_TRUE(Eventually([&] { return lookup->Count("a.test") >= 3; }));
  EXPECT_EQ(lookup->Count("gone.test"), 1);
  r.Stop(1000000000);
}

TEST(ResolverTest, IPv6PicksTheFirstIPv6Address) {
  auto lookup = std::make_shared<ScriptedLookup>();
  lookup->Set("a.test", {kV4, kV6});
  Answers answers;
  Resolver r(true, 60'000'000'000, lookup->Fn(),
             [&](const std::string& h, bool ok, const inet::Address& a) {
               answers.Add(h, ok, a);
             });
  r.Keep({"a.test"});
  ASSERT_TRUE(Eventually([&] { return answers.Get().size() == 1; }));
  EXPECT_EQ(answers.Get()[0], "a.test ok 2001:db8::1");
}

TEST(ResolverTest, OneLookupGoesBeforeTheKeptNamesWaiting) {
  auto lookup = std::make_shared<ScriptedLookup>();
  lookup->Set("now.test", {kV4});
  Resolver r(false, 60'000'000'000, lookup->Fn(), nullptr);
  lookup->Close();
  r.Keep({"k1.test", "k2.test", "k3.test"});
  ASSERT_TRUE(lookup->WaitStarted(1));  // k1 held at the gate
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  bool ok = false;
  // k1 is already under way and cannot be overtaken; now.test has to pass k2 and k3, which still
  // wait.
  r.Once("now.test", [&](bool o, const inet::Address&) {
    std::lock_guard<std::mutex> lk(m);
    ok = o;
    ++done;
    cv.notify_all();
  });
  lookup->Open();
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(
        cv.wait_for(lk, std::chrono::seconds(10), [&] { return done; }));
  }
  EXPECT_TRUE(ok);
  // now.test is answered before k2 and k3 have their turn, so Order read without this wait could
  // be too short.
  ASSERT_TRUE(lookup->WaitStarted(4));
  EXPECT_EQ(lookup->Order(), (std::vector<std::string>{"k1.test", "now.test",
                                                       "k2.test", "k3.test"}));
}

TEST(ResolverTest, ALookupNobodyWaitsForAnyMoreIsNotMade) {
  auto lookup = std::make_shared<ScriptedLookup>();
  lookup->Set("late.test", {kV4});
  Resolver r(false, 60'000'000'000, lookup->Fn(), nullptr);
  lookup->Close();
  r.Keep({"first.test"});
  ASSERT_TRUE(lookup->WaitStarted(1));  // held at the gate
  std::atomic<int> done{0};
  std::atomic<bool> ok{true};
  // The deadline is 20 ms away and the gate stays shut for at least 60 ms, so it has passed when
  // late.test gets its turn. The name is known and a lookup would succeed, so the failure can come
  // only from the deadline.
  r.Once(
      "late.test",
      [&](bool o, const inet::Address&) {
        // ok is stored before done is raised, so whoever sees done at 1 also sees the final ok.
        ok = o;
        ++done;
      },
      platform::NowNs() + 20 * 1000000LL);
  std::this_thread::sleep_for(milliseconds(60));
  lookup->Open();
  ASSERT_TRUE(Eventually([&] { return done.load() == 1; }));
  EXPECT_FALSE(ok.load());
  EXPECT_EQ(lookup->Count("late.test"), 0);
}

TEST(ResolverTest, StopDoesNotWaitForAStuckLookup) {
  auto lookup = std::make_shared<ScriptedLookup>();
  lookup->Set("stuck.test", {kV4});
  std::atomic<int> answered{0};
  auto r = std::make_unique<Resolver>(
      false, 60'000'000'000, lookup->Fn(),
      [&](const std::string&, bool, const inet::Address&) { ++answered; });
  lookup->Close();
  std::atomic<int> once_done{0};
  std::atomic<bool> once_ok{true};
  r->Once("stuck.test", [&](bool ok, const inet::Address&) {
    once_ok = ok;
    ++once_done;
  });
  // The same name is now wanted both ways while the gate is shut. Stop owes an answer to Once but
  // none for a kept name, so answered stays 0.
  r->Keep({"stuck.test"});
  ASSERT_TRUE(lookup->WaitStarted(1));
  const auto start = std::chrono::steady_clock::now();
  r->Stop(50 * 1000000LL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The one lookup asked for is answered, as a failure, by Stop.
  EXPECT_EQ(once_done.load(), 1);
  EXPECT_FALSE(once_ok.load());
  // The Resolver is destroyed while its lookup still waits at the gate; that lookup lives on with
  // its own share of the ScriptedLookup.
  r.reset();
  // The stuck lookup ends later and answers nothing more.
  lookup->Open();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(once_done.load(), 1);
  EXPECT_EQ(answered.load(), 0);
  // After Stop, a lookup asked for fails at once.
  Resolver stopped(false, 60'000'000'000, lookup->Fn(), nullptr);
  stopped.Stop(0);
  // A plain bool is enough here, as a stopped Resolver runs the callback inside Once itself.
  bool failed = false;
  stopped.Once("stuck.test",
               [&](bool ok, const inet::Address&) { failed = !ok; });
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace exporter
