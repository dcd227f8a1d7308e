#include "ferrow_exporter/resolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/clock.h"

namespace ferrow_exporter {
namespace {

using std::chrono::milliseconds;

// A scripted resolver: names map to address lists; a name it does not know
// fails. Lookups of held names wait at a gate until it opens, to see what
// goes on beside them; with every name held, all do.
// Shared with the lookup threads, which may outlive a test's Resolver.
class ScriptedLookup : public std::enable_shared_from_this<ScriptedLookup> {
 public:
  probe::LookupFn Fn() {
    return [self = shared_from_this()](const std::string& host) {
      return self->Lookup(host);
    };
  }
  base::Result<std::vector<inet::Address>> Lookup(const std::string& host) {
    std::unique_lock<std::mutex> lk(m_);
    order_.push_back(host);
    ++count_[host];
    ++under_way_;
    most_under_way_ = std::max(most_under_way_, under_way_);
    cv_.notify_all();
    cv_.wait(lk, [&] { return !Held(host); });
    --under_way_;
    const auto it = names_.find(host);
    if (it == names_.end()) {
      return base::Status::Unavailable("lookup " + host + ": no such host");
    }
    return it->second;
  }
  void Set(const std::string& host, std::vector<inet::Address> addrs) {
    std::lock_guard<std::mutex> lk(m_);
    names_[host] = std::move(addrs);
  }
  void Forget(const std::string& host) {
    std::lock_guard<std::mutex> lk(m_);
    names_.erase(host);
  }
  // Holds host's lookups; "" holds every name's.
  void Hold(const std::string& host = "") {
    std::lock_guard<std::mutex> lk(m_);
    held_.insert(host);
  }
  void Open() {
    std::lock_guard<std::mutex> lk(m_);
    held_.clear();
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
  int MostUnderWay() {
    std::lock_guard<std::mutex> lk(m_);
    return most_under_way_;
  }
  // Waits (bounded) until n lookups have started.
  bool WaitStarted(std::size_t n) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::seconds(10),
                        [&] { return order_.size() >= n; });
  }

 private:
  bool Held(const std::string& host) const {
    return held_.count("") != 0 || held_.count(host) != 0;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> held_;
  std::map<std::string, std::vector<inet::Address>> names_;
  std::map<std::string, int> count_;
  std::vector<std::string> order_;
  int under_way_ = 0;
  int most_under_way_ = 0;
};

// "ok|fail ADDRESS...".
std::string Describe(const Resolver::Looked& r) {
  std::string line = r.ok ? "ok" : "fail";
  for (const inet::Address& a : r.addresses) {
    line += ' ';
    line += inet::AddressText(a);
  }
  return line;
}

struct Answers {
  std::mutex m;
  std::vector<std::string> got;  // "host ok|fail ADDRESS..."
  std::vector<std::int64_t> took;
  void Add(const std::string& host, const Resolver::Looked& r) {
    std::string line = host + ' ' + Describe(r);
    std::lock_guard<std::mutex> lk(m);
    got.push_back(std::move(line));
    took.push_back(r.took_ns);
  }
  Resolver::Answer Fn() {
    return
        [this](const std::string& h, const Resolver::Looked& r) { Add(h, r); };
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lk(m);
    return got;
  }
  std::vector<std::string> Sorted() {
    std::vector<std::string> v = Get();
    std::sort(v.begin(), v.end());
    return v;
  }
  std::size_t Size() {
    std::lock_guard<std::mutex> lk(m);
    return got.size();
  }
};

template <typename F>
bool Eventually(F f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return f();
}

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kHour = 3600'000 * kMs;

const inet::Address kV4 = {192, 0, 2, 7};
const inet::Address kV6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                           0,    0,    0,    0,    0, 0, 0, 1};

ResolverLimits Limits(std::size_t running, std::size_t overdue,
                      std::int64_t bound_ns = kHour,
                      std::int64_t idle_ns = kHour) {
  ResolverLimits l;
  l.most_running = running;
  l.most_overdue = overdue;
  l.bound_ns = bound_ns;
  l.idle_ns = idle_ns;
  return l;
}

TEST(ResolverTest, NewNamesAtOnceThenEveryRound) {
  auto lookup = std::make_shared<ScriptedLookup>();
  lookup->Set("a.test", {kV6, kV4});
  Answers answers;
  Resolver r(300 * kMs, lookup->Fn(),
             [&](const std::string& h, const Resolver::Looked& l) {
               answers.Add(h, l);
               // Dropped as soon as it is answered, before any round.
               if (h == "gone.test") r.Keep({"a.test"});
             });
  r.Keep({"a.test", "gone.test"});
  ASSERT_TRUE(Eventually([&] { return answers.Size() >= 2; }));
  // A name the lookup does not know fails, with no address.
  const std::vector<std::string> got = answers.Get();
  std::vector<std::string> first(got.begin(), got.begin() + 2);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"a.test ok 192.0.2.7 2001:db8::1",
                                             "gone.test fail"}));
  // Two more rounds: a.test each time, gone.test never again.
  ASSERT_TRUE(Eventually([&] { return lookup->Count("a.test") >= 3; }));
  EXPECT_EQ(lookup->Count("gone.test"), 1);
  r.Stop(1000 * kMs);
}

// One lookup serves the targets of a name whatever family each wants: the
// answer holds the first address of each family, in the order a choice
// takes them, and nothing else however long the lookup's list.
TEST(ResolverTest, AnAnswerHoldsTheFirstAddressOfEachFamily) {
  const inet::Address v4b = {192, 0, 2, 8};
  const inet::Address v6b = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                             0,    0,    0,    0,    0, 0, 0, 2};
  const inet::Address mapped = {0, 0, 0,    0,    0,   0,  0,   0,
                                0, 0, 0xff, 0xff, 198, 51, 100, 1};
  struct Case {
    const char* name;
    std::vector<inet::Address> addrs;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"v6first.test", {kV6, v6b, kV4, v4b}, "ok 192.0.2.7 2001:db8::1"},
      {"v4only.test", {kV4, v4b}, "ok 192.0.2.7"},
      {"v6only.test", {v6b, kV6}, "ok 2001:db8::2"},
      // An IPv4-mapped address is an IPv4 one, as ferrow takes it.
      {"mapped.test", {mapped, kV6}, "ok 198.51.100.1 2001:db8::1"},
      {"odd.test", {inet::Address{1, 2, 3}, kV4}, "ok 192.0.2.7"},
      {"none.test", {}, "ok"},
  };
  auto lookup = std::make_shared<ScriptedLookup>();
  std::vector<std::string> names;
  for (const Case& c : cases) {
    lookup->Set(c.name, c.addrs);
    names.push_back(c.name);
    // Kept twice: looked up once.
    names.push_back(c.name);
  }
  Answers answers;
  Resolver r(kHour, lookup->Fn(), answers.Fn());
  r.Keep(names);
  ASSERT_TRUE(Eventually([&] { return answers.Size() == cases.size(); }));
  std::this_thread::sleep_for(milliseconds(50));
  const std::vector<std::string> got = answers.Get();
  ASSERT_EQ(got.size(), cases.size());
  for (const Case& c : cases) {
    EXPECT_NE(
        std::find(got.begin(), got.end(), std::string(c.name) + " " + c.want),
        got.end())
        << c.name;
    EXPECT_EQ(lookup->Count(c.name), 1) << c.name;
  }
  // Asked for once, the same answer.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> once;
  r.Once("v6first.test", [&](const Resolver::Looked& l) {
    std::lock_guard<std::mutex> lk(m);
    once.push_back(Describe(l));
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(m);
  ASSERT_TRUE(
      cv.wait_for(lk, std::chrono::seconds(10), [&] { return !once.empty(); }));
  EXPECT_EQ(once, std::vector<std::string>{"ok 192.0.2.7 2001:db8::1"});
}

// However slow each lookup, the names are looked up together, as many as
// the bound lets, and the threads go once idle.
TEST(ResolverTest, LookupsRunSideBySideUpToTheBound) {
  auto lookup = std::make_shared<ScriptedLookup>();
  std::vector<std::string> names;
  for (const char c : std::string("0123456789")) {
    names.push_back(std::string(1, c) + ".test");
    lookup->Set(names.back(), {kV4});
  }
  lookup->Hold();
  Answers answers;
  Resolver r(kHour, lookup->Fn(), answers.Fn(), Limits(4, 4, kHour, 100 * kMs));
  r.Keep(names);
  ASSERT_TRUE(lookup->WaitStarted(4));
  // Room for more would have let them start by now.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(lookup->Order().size(), 4U);
  EXPECT_EQ(r.Threads(), 4U);
  lookup->Open();
  ASSERT_TRUE(Eventually([&] { return answers.Size() == names.size(); }));
  EXPECT_EQ(lookup->MostUnderWay(), 4);
  for (const std::string& a : answers.Get()) {
    EXPECT_NE(a.find(" ok 192.0.2.7"), std::string::npos) << a;
  }
  EXPECT_TRUE(Eventually([&] { return r.Threads() == 0; }));
}

// A lookup not back within its bound fails for the fleet; its thread is
// left to end, and the threads left are bounded too: past them, names
// wait. Its late answer counts for nothing, and the name is not looked up
// again while the stuck lookup lasts.
TEST(ResolverTest, ALookupPastItsBoundFailsAndItsThreadIsLeft) {
  auto lookup = std::make_shared<ScriptedLookup>();
  for (const char* n : {"s1.test", "s2.test", "s3.test", "ok.test"}) {
    lookup->Set(n, {kV4});
  }
  for (const char* n : {"s1.test", "s2.test", "s3.test"}) lookup->Hold(n);
  Answers answers;
  const std::int64_t bound = 100 * kMs;
  Resolver r(20 * kMs, lookup->Fn(), answers.Fn(), Limits(2, 1, bound));
  r.Keep({"s1.test", "s2.test", "s3.test", "ok.test"});
  ASSERT_TRUE(Eventually([&] { return answers.Size() >= 3; }));
  // Three stuck, two past their bound and one within: no fourth thread.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(answers.Sorted(),
            (std::vector<std::string>{"s1.test fail", "s2.test fail",
                                      "s3.test fail"}));
  EXPECT_EQ(r.Threads(), 3U);
  EXPECT_EQ(lookup->Count("ok.test"), 0);
  for (const char* s : {"s1.test", "s2.test", "s3.test"}) {
    EXPECT_EQ(lookup->Count(s), 1) << s;
  }
  {
    std::lock_guard<std::mutex> lk(answers.m);
    for (const std::int64_t t : answers.took) EXPECT_GE(t, bound);
  }
  lookup->Open();
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> got = answers.Get();
    return std::find(got.begin(), got.end(), "ok.test ok 192.0.2.7") !=
           got.end();
  }));
  // Rounds go on: the stuck names are looked up, and found, again.
  ASSERT_TRUE(Eventually([&] { return answers.Size() >= 8; }));
  const std::vector<std::string> got = answers.Get();
  for (std::size_t i = 3; i < got.size(); ++i) {
    EXPECT_NE(got[i].find(" ok "), std::string::npos) << got[i];
  }
}

// A name dropped and kept again while its lookup is under way is not
// looked up twice at once: once more after, for the set that wants it.
TEST(ResolverTest, ANameBackWhileItsLookupIsUnderWayWaitsForIt) {
  auto lookup = std::make_shared<ScriptedLookup>();
  lookup->Set("x.test", {kV4});
  Answers answers;
  Resolver r(kHour, lookup->Fn(), answers.Fn());
  lookup->Hold();
  r.Keep({"x.test"});
  ASSERT_TRUE(lookup->WaitStarted(1));
  r.Keep({});
  r.Keep({"x.test"});
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(lookup->Count("x.test"), 1);
  lookup->Open();
  ASSERT_TRUE(Eventually([&] { return answers.Size() >= 2; }));
  EXPECT_EQ(lookup->Count("x.test"), 2);
  EXPECT_EQ(lookup->MostUnderWay(), 1);
}

TEST(ResolverTest, OneLookupGoesBeforeTheKeptNamesWaiting) {
  auto lookup = std::make_shared<ScriptedLookup>();
  lookup->Set("now.test", {kV4});
  Resolver r(kHour, lookup->Fn(), nullptr, Limits(1, 1));
  lookup->Hold();
  r.Keep({"k1.test", "k2.test", "k3.test"});
  ASSERT_TRUE(lookup->WaitStarted(1));  // k1 held at the gate
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  bool ok = false;
  r.Once("now.test", [&](const Resolver::Looked& l) {
    std::lock_guard<std::mutex> lk(m);
    ok = l.ok;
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
  ASSERT_TRUE(lookup->WaitStarted(4));
  EXPECT_EQ(lookup->Order(), (std::vector<std::string>{"k1.test", "now.test",
                                                       "k2.test", "k3.test"}));
}

// A lookup asked for once ends by its deadline: failed without a lookup
// when its turn comes later, failed at the deadline when its lookup hangs.
TEST(ResolverTest, ALookupAskedForOnceEndsByItsDeadline) {
  struct Case {
    const char* name;
    bool queued;  // behind another; else under way
  };
  for (const Case c :
       {Case{"its turn too late", true}, Case{"its lookup hangs", false}}) {
    auto lookup = std::make_shared<ScriptedLookup>();
    lookup->Set("late.test", {kV4});
    Resolver r(kHour, lookup->Fn(), nullptr, Limits(1, 1));
    lookup->Hold();
    if (c.queued) {
      r.Keep({"first.test"});
      ASSERT_TRUE(lookup->WaitStarted(1)) << c.name;
    }
    std::atomic<int> done{0};
    std::atomic<bool> ok{true};
    const std::int64_t deadline = platform::NowNs() + 50 * kMs;
    r.Once(
        "late.test",
        [&](const Resolver::Looked& l) {
          ok = l.ok;
          ++done;
        },
        deadline);
    ASSERT_TRUE(Eventually([&] { return done.load() == 1; })) << c.name;
    EXPECT_GE(platform::NowNs(), deadline) << c.name;
    EXPECT_FALSE(ok.load()) << c.name;
    lookup->Open();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(done.load(), 1) << c.name;
    EXPECT_EQ(lookup->Count("late.test"), c.queued ? 0 : 1) << c.name;
  }
}

TEST(ResolverTest, StopDoesNotWaitForAStuckLookup) {
  auto lookup = std::make_shared<ScriptedLookup>();
  lookup->Set("stuck.test", {kV4});
  std::atomic<int> answered{0};
  auto r = std::make_unique<Resolver>(
      kHour, lookup->Fn(),
      [&](const std::string&, const Resolver::Looked&) { ++answered; });
  lookup->Hold();
  std::atomic<int> once_done{0};
  std::atomic<bool> once_ok{true};
  r->Once("stuck.test", [&](const Resolver::Looked& l) {
    once_ok = l.ok;
    ++once_done;
  });
  r->Keep({"stuck.test"});
  ASSERT_TRUE(lookup->WaitStarted(2));
  const auto start = std::chrono::steady_clock::now();
  r->Stop(50 * kMs);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The one lookup asked for is answered, as a failure, by Stop.
  EXPECT_EQ(once_done.load(), 1);
  EXPECT_FALSE(once_ok.load());
  r.reset();
  // The stuck lookups end later and answer nothing more.
  lookup->Open();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(once_done.load(), 1);
  EXPECT_EQ(answered.load(), 0);
  // After Stop, a lookup asked for fails at once.
  Resolver stopped(kHour, lookup->Fn(), nullptr);
  stopped.Stop(0);
  bool failed = false;
  stopped.Once("stuck.test",
               [&](const Resolver::Looked& l) { failed = !l.ok; });
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace ferrow_exporter
