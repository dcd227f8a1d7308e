#include "platform/spin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::int64_t kStart = 1000000;

struct Case {
  const char* name;
  std::int64_t deadline;  // absolute, 0: none
  SpinWindow window;      // after kStart
  std::int64_t at;        // after kStart
  bool waits;
  std::int64_t block;
};

TEST(SpinWaitTest, SleepsPollsThenSleepsToTheDeadline) {
  const std::int64_t d = kStart + 5000;
  const SpinWindow w{2000, 3000};
  const std::vector<Case> cases = {
      {"before the window: sleep until it opens", d, w, 500, true, 1500},
      {"inside the window: look without sleeping", d, w, 2000, true, 0},
      {"still inside", d, w, 2999, true, 0},
      {"after it: sleep to the deadline", d, w, 3000, true, 2000},
      {"after it with no deadline: no limit", 0, w, 3000, true, -1},
      {"before it with no deadline", 0, w, 0, true, 2000},
      {"the deadline has passed", d, w, 5000, false, 0},
      {"the deadline ends the sleep before a late window", d,
       SpinWindow{6000, 7000}, 1000, true, 4000},
      {"no window: as if there were no spin", d, SpinWindow{}, 0, true, 5000},
      {"an empty window is no window", d, SpinWindow{3000, 3000}, 3000, true,
       2000},
  };
  for (const Case& c : cases) {
    SpinWait wait;
    wait.start = kStart;
    wait.deadline = c.deadline;
    wait.window = c.window;
    std::int64_t block = 0;
    EXPECT_EQ(NextWait(&wait, kStart + c.at, &block), c.waits) << c.name;
    if (c.waits) {
      EXPECT_EQ(block, c.block) << c.name;
    }
  }
}

// How late the sleep to the window ended, as the connector reports it.
TEST(SpinWaitTest, ReportsHowLateTheSleepToTheWindowWoke) {
  enum Next { kLook, kReady };
  struct Case {
    const char* name;
    SpinWindow window;
    std::int64_t deadline;
    std::vector<std::pair<Next, std::int64_t>> events;  // after the start
    std::int64_t late;
  };
  const std::vector<Case> cases = {
      {"woke by the timer", {2000, 3000}, 0, {{kLook, 0}, {kLook, 2120}}, 120},
      {"woken by the answer inside the window: at least that late",
       {2000, 3000},
       0,
       {{kLook, 0}, {kReady, 2030}},
       30},
      {"answered before the window: unknown",
       {2000, 3000},
       0,
       {{kLook, 0}, {kReady, 1500}},
       -1},
      {"a window from the start has no sleep to it",
       {0, 3000},
       0,
       {{kLook, 0}, {kLook, 10}},
       -1},
      {"a sleep to the deadline is not a sleep to the window",
       {2000, 3000},
       1500,
       {{kLook, 0}, {kReady, 1400}},
       -1},
      {"only the first wake counts",
       {2000, 3000},
       0,
       {{kLook, 0}, {kLook, 2050}, {kLook, 2900}},
       50},
  };
  for (const Case& c : cases) {
    SpinWait wait;
    wait.start = kStart;
    wait.deadline = c.deadline == 0 ? 0 : kStart + c.deadline;
    wait.window = c.window;
    std::int64_t block = 0;
    for (const auto& [next, at] : c.events) {
      if (next == kLook) {
        NextWait(&wait, kStart + at, &block);
      } else {
        Ready(&wait, kStart + at);
      }
    }
    EXPECT_EQ(wait.late_ns, c.late) << c.name;
  }
}

}  // namespace
}  // namespace platform
