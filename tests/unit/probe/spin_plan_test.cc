#include "probe/spin_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace probe {
namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kUs = 1000;
constexpr std::int64_t kFail = -1;  // a failed connection in a script

ReplyHistory Play(const std::vector<std::int64_t>& outcomes) {
  ReplyHistory h;
  for (std::int64_t ns : outcomes) Remember(&h, ns != kFail, ns, -1);
  return h;
}

struct Case {
  const char* name;
  std::vector<std::int64_t> outcomes;
  std::int64_t pause;
  std::int64_t timeout;
  std::int64_t from;  // 0, 0: no spin
  std::int64_t until;
};

TEST(SpinPlanTest, WindowFromScriptedHistories) {
  const std::int64_t p = 150 * kMs;
  const std::int64_t t = 2000 * kMs;
  const std::vector<Case> cases = {
      {"nothing seen yet", {}, p, t, 0, 0},
      {"one reply", {2500 * kUs}, p, t, 2400 * kUs, 2800 * kUs},
      {"spread of four replies",
       {2500 * kUs, 2700 * kUs, 2600 * kUs, 2550 * kUs},
       p,
       t,
       2400 * kUs,
       3000 * kUs},
      {"from five on the slowest is left out",
       {2500 * kUs, 2400 * kUs, 2600 * kUs, 12000 * kUs, 2550 * kUs},
       p,
       t,
       2300 * kUs,
       2900 * kUs},
      {"a fast stray stays",
       {2500 * kUs, 1900 * kUs, 2600 * kUs, 2550 * kUs, 2500 * kUs},
       p,
       t,
       1850 * kUs,
       2850 * kUs},
      {"two slow strays among five still stretch it too far",
       {2500 * kUs, 3600 * kUs, 3700 * kUs, 2600 * kUs, 2550 * kUs},
       p,
       t,
       0,
       0},
      {"replies too far apart", {2500 * kUs, 3600 * kUs}, p, t, 0, 0},
      {"replies that span the cap get no lead and no tail",
       {2500 * kUs, 3500 * kUs},
       p,
       t,
       2500 * kUs,
       3500 * kUs},
      {"the tail gives way after the lead",
       {2500 * kUs, 3350 * kUs},
       p,
       t,
       2500 * kUs,
       3500 * kUs},
      {"the lead gives way to the cap",
       {2500 * kUs, 3150 * kUs},
       p,
       t,
       2450 * kUs,
       3450 * kUs},
      {"the last failure empties the history", {2500 * kUs, kFail}, p, t, 0, 0},
      {"only replies since the last failure count",
       {900 * kUs, kFail, 2500 * kUs},
       p,
       t,
       2400 * kUs,
       2800 * kUs},
      {"the oldest replies fall out after eight",
       {9000 * kUs, 9000 * kUs, 2500 * kUs, 2500 * kUs, 2500 * kUs, 2500 * kUs,
        2500 * kUs, 2500 * kUs, 2500 * kUs, 2500 * kUs},
       p,
       t,
       2400 * kUs,
       2800 * kUs},
      {"a fast target spins from the start", {50 * kUs}, p, t, 0, 350 * kUs},
      {"a short pause cuts the lead and the tail to 2 % of it",
       {2500 * kUs},
       10 * kMs,
       t,
       2500 * kUs,
       2700 * kUs},
      {"a very short pause leaves a sliver",
       {2500 * kUs},
       2 * kMs,
       t,
       2500 * kUs,
       2540 * kUs},
      {"no pause, no window", {2500 * kUs}, 0, t, 0, 0},
      {"a 20 ms pause allows 0.4 ms",
       {2500 * kUs},
       20 * kMs,
       t,
       2400 * kUs,
       2800 * kUs},
      {"the time-out ends the window",
       {2500 * kUs},
       p,
       2450 * kUs,
       2400 * kUs,
       2450 * kUs},
      {"no window opens after the time-out", {2500 * kUs}, p, 2300 * kUs, 0, 0},
      {"no deadline: nothing to end it early",
       {2500 * kUs},
       p,
       0,
       2400 * kUs,
       2800 * kUs},
      {"a negative time-out fails at once", {2500 * kUs}, p, -1, 0, 0},
  };
  for (const Case& c : cases) {
    const platform::SpinWindow w =
        PlanSpin(Play(c.outcomes), c.pause, c.timeout);
    EXPECT_EQ(w.from_ns, c.from) << c.name;
    EXPECT_EQ(w.until_ns, c.until) << c.name;
  }
}

// The polling starts earlier by the latest of the recent wake-ups from the
// sleep to the window, so that it is under way when the answer comes.
TEST(SpinPlanTest, LeadFollowsHowLateTheWakeUpsWere) {
  struct LateCase {
    const char* name;
    std::vector<std::int64_t> late;  // -1: not known for that connection
    std::int64_t from;
    std::int64_t until;
  };
  const std::int64_t u = kUs;
  const std::vector<LateCase> cases = {
      {"none seen: the guess", {}, 2400 * u, 2800 * u},
      {"unknown ones do not count", {-1, -1}, 2400 * u, 2800 * u},
      {"a prompt machine", {20 * u, 20 * u, 20 * u}, 2480 * u, 2800 * u},
      {"the latest counts", {20 * u, 400 * u, 30 * u}, 2100 * u, 2800 * u},
      {"until eight more have been seen",
       {400 * u, 20 * u, 20 * u, 20 * u, 20 * u, 20 * u, 20 * u, 20 * u,
        20 * u},
       2480 * u,
       2800 * u},
      {"a slow machine widens the window", {600 * u}, 1900 * u, 2800 * u},
      {"a very slow machine's lead is cut to the cap",
       {900 * u},
       1800 * u,
       2800 * u},
  };
  for (const LateCase& c : cases) {
    ReplyHistory h;
    for (std::int64_t late : c.late) Remember(&h, true, 9000 * kUs, late);
    Remember(&h, false, 0, -1);  // a failure forgets replies, not wake-ups
    Remember(&h, true, 2500 * kUs, -1);
    const platform::SpinWindow w = PlanSpin(h, 150 * kMs, 2000 * kMs);
    EXPECT_EQ(w.from_ns, c.from) << c.name;
    EXPECT_EQ(w.until_ns, c.until) << c.name;
  }
}

// Whatever the history, a window never exceeds its cap, never starts before
// the call and never outlasts the time-out.
TEST(SpinPlanTest, RandomHistoriesStayWithinTheCap) {
  std::mt19937_64 rng(13);
  std::uniform_int_distribution<std::int64_t> reply(0, 12 * kMs);
  std::uniform_int_distribution<std::int64_t> jitter(0, 900 * kUs);
  const std::int64_t pauses[] = {0, 10 * kMs, 150 * kMs, 1000 * kMs};
  const std::int64_t timeouts[] = {0, 1 * kMs, 3 * kMs, 2000 * kMs};
  for (int round = 0; round < 2000; ++round) {
    ReplyHistory h;
    const std::int64_t base = reply(rng);
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      Remember(&h, rng() % 10 != 0, base + jitter(rng),
               static_cast<std::int64_t>(rng() % 600000) - 100000);
    }
    for (std::int64_t pause : pauses) {
      for (std::int64_t timeout : timeouts) {
        const platform::SpinWindow w = PlanSpin(h, pause, timeout);
        if (w.until_ns <= w.from_ns) continue;
        EXPECT_GE(w.from_ns, 0);
        EXPECT_LE(w.until_ns - w.from_ns, kSpinMaxNs);
        EXPECT_LE(w.until_ns - w.from_ns, pause / 50);
        if (timeout > 0) {
          EXPECT_LE(w.until_ns, timeout);
        }
      }
    }
  }
}

}  // namespace
}  // namespace probe
