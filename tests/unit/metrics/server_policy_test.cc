#include "metrics/server_policy.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace metrics {
namespace {

// A connection that leaves the policy when shed, as the server's do.
class FakeConnection final : public Connection {
 public:
  explicit FakeConnection(ServerPolicy& policy, bool refused = false)
      : policy_(policy), refused_(refused) {
    policy_.Opened(refused_);
  }
  ~FakeConnection() { End(); }

  void Wait() { place_ = policy_.StartWaiting(this); }
  // An answer begun, and a piece of it taken.
  void Answer() { writing_ = policy_.StartWriting(this); }
  void Took() { policy_.Wrote(*writing_); }
  void Write(std::shared_ptr<const HttpPage> page) {
    held_ = policy_.Hold(std::move(page), this);
  }
  void Done() {
    if (held_) policy_.Release(*held_, this);
    held_.reset();
  }
  void Shed() override {
    shed = true;
    End();
  }
  bool shed = false;

 private:
  void End() {
    if (!open_) return;
    open_ = false;
    if (place_) policy_.StopWaiting(*place_);
    place_.reset();
    if (writing_) policy_.StopWriting(*writing_);
    writing_.reset();
    Done();
    policy_.Closed(refused_);
  }

  ServerPolicy& policy_;
  bool refused_;
  bool open_ = true;
  std::optional<ServerPolicy::Place> place_;
  std::optional<ServerPolicy::Place> writing_;
  std::optional<ServerPolicy::Held> held_;
};

std::shared_ptr<const HttpPage> Page(std::size_t bytes) {
  return std::make_shared<const HttpPage>(
      HttpPage{"text/plain", std::string(bytes, 'x'), {}, false});
}

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

TEST(ServerPolicyTest, DescriptorRoomCapsServedThenRefused) {
  struct Case {
    std::size_t room, served, refused;
  };
  const Case cases[] = {
      {kNoLimit, 64, 256}, {300, 64, 236}, {64, 64, 0}, {10, 10, 0}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    const ServerPolicy p(HttpLimits{}, c.room);
    EXPECT_EQ(p.MostServed(), c.served) << c.room;
    EXPECT_EQ(p.MostRefused(), c.refused) << c.room;
  }
}

// The endpoint's share and the rest come from one count: the endpoint's
// places, refusals and probes never pass half of what the spare leaves,
// and scale down alike when they would.
TEST(ServerPolicyTest, ShareDescriptorsLeavesTheRestItsOwn) {
  HttpLimits asked;  // an exporter's: 448 descriptors wanted
  asked.most_connections = 128;
  asked.most_refused = 256;
  asked.most_probes = 64;
  asked.spare_descriptors = 32;
  struct Case {
    std::size_t room, served, refused, probes, rest;
  };
  const Case cases[] = {
      {kNoLimit, 128, 256, 64, kNoLimit},
      {10'000, 128, 256, 64, 9'520},
      {928, 128, 256, 64, 448},  // just enough: half is what is asked
      {250, 31, 62, 15, 110},    // ulimit -n 256, less what is open
      {40, 1, 2, 0, 5},
      {20, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const DescriptorShare s = ShareDescriptors(asked, c.room);
    EXPECT_EQ(s.endpoint.most_connections, c.served) << c.room;
    EXPECT_EQ(s.endpoint.most_refused, c.refused) << c.room;
    EXPECT_EQ(s.endpoint.most_probes, c.probes) << c.room;
    EXPECT_EQ(s.rest, c.rest) << c.room;
    // What else the limits say is kept.
    EXPECT_EQ(s.endpoint.most_page_bytes, asked.most_page_bytes);
    EXPECT_EQ(s.endpoint.spare_descriptors, asked.spare_descriptors);
    // The server given the share caps nothing more from a room as large.
    if (c.room != kNoLimit && c.room > asked.spare_descriptors) {
      const ServerPolicy p(s.endpoint, c.room - asked.spare_descriptors -
                                           s.rest - s.endpoint.most_probes);
      EXPECT_EQ(p.MostServed(), c.served) << c.room;
      EXPECT_EQ(p.MostRefused(), c.refused) << c.room;
    }
  }
}

TEST(ServerPolicyTest, ANewcomerTakesThePlaceWaitedOnLongest) {
  HttpLimits limits;
  limits.most_connections = 4;
  limits.most_refused = 1;
  ServerPolicy p(limits, kNoLimit);
  FakeConnection busy(p), first(p), second(p);
  first.Wait();
  second.Wait();
  // A place is free: nobody is shed for it.
  ASSERT_EQ(p.Admit(), ServerPolicy::Admission::kServe);
  FakeConnection third(p);
  EXPECT_FALSE(first.shed);
  // Every place taken: the one that waited first goes, then the next.
  ASSERT_EQ(p.Admit(), ServerPolicy::Admission::kServe);
  FakeConnection fourth(p);
  EXPECT_TRUE(first.shed);
  EXPECT_FALSE(second.shed);
  ASSERT_EQ(p.Admit(), ServerPolicy::Admission::kServe);
  FakeConnection fifth(p);
  EXPECT_TRUE(second.shed);
  // None waits: a lingering 503 within its budget, then one at once.
  ASSERT_EQ(p.Admit(), ServerPolicy::Admission::kRefuse);
  FakeConnection refused(p, true);
  EXPECT_EQ(p.Admit(), ServerPolicy::Admission::kRefuseNow);
  EXPECT_FALSE(busy.shed || third.shed || fourth.shed || fifth.shed);
}

// With none waiting, the answer whose client took a piece longest ago
// gives way; one that waits for a head still goes first.
TEST(ServerPolicyTest, ThenTheAnswerTakenFromLongestAgo) {
  HttpLimits limits;
  limits.most_connections = 3;
  limits.most_refused = 0;
  ServerPolicy p(limits, kNoLimit);
  FakeConnection a(p), b(p), idle(p);
  a.Answer();
  b.Answer();
  idle.Wait();
  a.Took();  // b has gone longer without taking
  ASSERT_EQ(p.Admit(), ServerPolicy::Admission::kServe);
  FakeConnection c(p);
  EXPECT_TRUE(idle.shed);
  EXPECT_FALSE(a.shed || b.shed);
  c.Answer();
  ASSERT_EQ(p.Admit(), ServerPolicy::Admission::kServe);
  FakeConnection d(p);
  EXPECT_TRUE(b.shed);
  EXPECT_FALSE(a.shed || c.shed);
  d.Answer();
  ASSERT_EQ(p.Admit(), ServerPolicy::Admission::kServe);
  EXPECT_TRUE(a.shed);
  EXPECT_FALSE(c.shed || d.shed);
}

// A recent page is shared rather than a new one made under a crowd, or
// when a new page would pass the page budget.
TEST(ServerPolicyTest, SharesARecentPageWhenANewOneWouldNotFit) {
  HttpLimits limits;
  limits.most_connections = 4;
  limits.most_page_bytes = 250;
  ServerPolicy p(limits, kNoLimit);
  FakeConnection a(p);
  EXPECT_FALSE(p.ShareRecentPage());  // no page held
  a.Write(Page(100));
  EXPECT_FALSE(p.ShareRecentPage());  // another fits
  FakeConnection b(p);
  b.Write(Page(100));
  EXPECT_TRUE(p.ShareRecentPage());  // a third would not
  b.Done();
  EXPECT_FALSE(p.ShareRecentPage());
  FakeConnection c(p);
  EXPECT_TRUE(p.ShareRecentPage());  // three of four places: a crowd
}

TEST(ServerPolicyTest, ACrowdShortensTheHeadTimeout) {
  HttpLimits limits;
  limits.most_connections = 4;
  ServerPolicy p(limits, kNoLimit);
  std::vector<std::unique_ptr<FakeConnection>> open;
  const bool crowded[] = {false, false, false, true, true};
  for (const bool expect : crowded) {
    EXPECT_EQ(p.HeadTimeout(), expect ? limits.crowded_timeout : limits.timeout)
        << open.size();
    open.push_back(std::make_unique<FakeConnection>(p));
  }
}

TEST(ServerPolicyTest, PagesPastTheBudgetShedTheWritersOfTheOldest) {
  HttpLimits limits;
  limits.most_page_bytes = 250;
  ServerPolicy p(limits, kNoLimit);
  const auto a = Page(100), b = Page(100), c = Page(100), huge = Page(1000);
  FakeConnection a1(p), a2(p), b1(p), c1(p), h1(p);
  // One page shared by two writers counts once.
  a1.Write(a);
  a2.Write(a);
  b1.Write(b);
  EXPECT_EQ(p.HeldBytes(), 200u);
  // A third page does not fit: both writers of the oldest give way.
  c1.Write(c);
  EXPECT_TRUE(a1.shed && a2.shed);
  EXPECT_FALSE(b1.shed);
  EXPECT_EQ(p.HeldBytes(), 200u);
  // A page past the whole budget sheds every other one and is still sent.
  h1.Write(huge);
  EXPECT_TRUE(b1.shed && c1.shed);
  EXPECT_EQ(p.HeldBytes(), 1000u);
  h1.Done();
  EXPECT_EQ(p.HeldBytes(), 0u);
}

TEST(ServerPolicyTest, RoomForWholePagesOfALargeFleet) {
  HttpLimits limits;
  limits.most_page_bytes = 250;
  limits.most_pages = 2;
  ServerPolicy p(limits, kNoLimit);
  const auto a = Page(1000), b = Page(1000), c = Page(1000);
  FakeConnection a1(p), b1(p), c1(p);
  // Two pages of different moments, each past the bytes alone, both go on.
  a1.Write(a);
  b1.Write(b);
  EXPECT_FALSE(a1.shed);
  EXPECT_EQ(p.HeldBytes(), 2000u);
  // A third does not fit in two pages' room: the oldest gives way.
  c1.Write(c);
  EXPECT_TRUE(a1.shed);
  EXPECT_FALSE(b1.shed);
  EXPECT_EQ(p.HeldBytes(), 2000u);
}

}  // namespace
}  // namespace metrics
