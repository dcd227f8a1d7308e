#include "metrics/every.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace metrics {
namespace {

constexpr std::int64_t kEnd = std::numeric_limits<std::int64_t>::max();

// Each step: the clock when asked, whether a write is due, the next due.
TEST(EveryTest, DueOncePerIntervalAndNoBurstAfterAStall) {
  struct Step {
    std::int64_t now;
    bool due;
    std::int64_t next;
  };
  const struct {
    const char* name;
    std::int64_t start, every;
    std::vector<Step> steps;
  } cases[] = {
      {"in step", 0, 10, {{9, false, 10}, {10, true, 20}, {25, true, 30}}},
      // Three intervals missed: one write, the next an interval from then.
      {"after a stall", 0, 10, {{47, true, 57}, {56, false, 57}}},
      {"an interval of centuries", 5, kEnd - 1, {{6, false, kEnd}}},
      {"at the end of time", kEnd - 3, 10, {{kEnd, true, kEnd}}},
  };
  for (const auto& c : cases) {
    Every every(c.start, c.every);
    for (const Step& s : c.steps) {
      EXPECT_EQ(every.Due(s.now), s.due) << c.name << " at " << s.now;
      EXPECT_EQ(every.Next(), s.next) << c.name << " at " << s.now;
    }
  }
}

}  // namespace
}  // namespace metrics
