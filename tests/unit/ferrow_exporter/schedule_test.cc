#include "ferrow_exporter/schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace ferrow_exporter {
namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;
// Wide enough for interval * index, to check the offsets against.
__extension__ typedef __int128 Wide;

TEST(ScheduleTest, FirstOffsetsSpreadEvenlyOverOneInterval) {
  struct Case {
    const char* name;
    std::size_t count;
    std::int64_t interval;
    std::vector<std::int64_t> offsets;
  };
  const std::vector<Case> cases = {
      {"one target at once", 1, kSecond, {0}},
      {"four a quarter apart",
       4,
       kSecond,
       {0, 250 * kMs, 500 * kMs, 750 * kMs}},
      {"a remainder is spread, not piled on the last", 3, 10, {0, 3, 6}},
      {"more targets than nanoseconds", 4, 2, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> got;
    for (std::size_t i = 0; i < c.count; ++i) {
      got.push_back(FirstOffset(i, c.count, c.interval));
    }
    EXPECT_EQ(got, c.offsets) << c.name;
  }
}

TEST(ScheduleTest, FirstOffsetOfTheLargestFleetOverTheLongestInterval) {
  // interval * index would overflow an int64 well before this.
  const std::int64_t hour = 3600 * kSecond;
  const std::size_t n = 100000;
  EXPECT_EQ(FirstOffset(n - 1, n, hour), hour / n * (n - 1));
  EXPECT_LT(FirstOffset(n - 1, n, hour), hour);
  // Monotonic, every one inside the interval.
  std::int64_t last = -1;
  for (std::size_t i = 0; i < n; i += 997) {
    const std::int64_t o = FirstOffset(i, n, 9223372036854775807);
    EXPECT_GT(o, last);
    last = o;
  }
}

// Every first probe falls inside the one interval, n of them exactly
// interval * index / n apart (rounded down): none spills into the next
// interval, none is piled up, whatever n * interval comes to.
TEST(ScheduleTest, FirstOffsetsStayInsideTheIntervalForAnyFleet) {
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  const std::size_t counts[] = {1, 2, 3, 7, 10000, 100000};
  const std::int64_t intervals[] = {1, 3, kSecond, kHuge - 1, kHuge};
  for (const std::size_t n : counts) {
    for (const std::int64_t interval : intervals) {
      SCOPED_TRACE(::testing::Message()
                   << n << " targets, interval " << interval << " ns");
      const auto wide_n = static_cast<Wide>(n);
      std::int64_t last = 0;
      int faults = 0;  // one failure a case, not a hundred thousand
      for (std::size_t i = 0; i < n && faults == 0; ++i) {
        const std::int64_t o = FirstOffset(i, n, interval);
        const auto exact =
            static_cast<std::int64_t>(interval * static_cast<Wide>(i) / wide_n);
        if (o != exact || o >= interval || o < last) {
          ADD_FAILURE() << "target " << i << ": " << o << ", not " << exact;
          ++faults;
        }
        last = o;
      }
      EXPECT_EQ(FirstOffset(0, n, interval), 0);
      // The last one at most interval * (n - 1) / n: not so near the end
      // that the first target's second probe, at interval, catches it up.
      EXPECT_LE(static_cast<Wide>(FirstOffset(n - 1, n, interval)) * wide_n,
                static_cast<Wide>(interval) * (wide_n - 1));
    }
  }
}

TEST(ScheduleTest, WhatADueTimeComesTo) {
  struct Case {
    const char* name;
    std::int64_t due;
    std::int64_t now;
    std::int64_t busy_until;
    bool start;
    bool wait;
    std::int64_t late;
    std::int64_t next;
  };
  const std::int64_t i = kSecond;
  const std::int64_t never = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {"on time", 5 * i, 5 * i, kIdle, true, false, 0, 6 * i},
      {"10 ms after is still on time", 5 * i, 5 * i + 10 * kMs, kIdle, true,
       false, 0, 6 * i},
      {"just past 10 ms is late", 5 * i, 5 * i + 10 * kMs + 1, kIdle, true,
       false, 1, 6 * i},
      {"the previous probe in flight for long: skipped, late", 5 * i, 5 * i,
       7 * i, false, false, 1, 6 * i},
      {"a probe in flight whose end is not known: skipped, late", 5 * i, 5 * i,
       never, false, false, 1, 6 * i},
      {"a time-out as long as the interval, ending just after: waited for",
       5 * i, 5 * i, 5 * i + 3 * kMs, false, true, 0, 6 * i},
      {"one ending 10 ms after is waited for", 5 * i, 5 * i, 5 * i + 10 * kMs,
       false, true, 0, 6 * i},
      {"one ending later is not", 5 * i, 5 * i, 5 * i + 10 * kMs + 1, false,
       false, 1, 6 * i},
      {"a stall of 3.5 intervals: the passed due times skipped, in step", 5 * i,
       8 * i + i / 2, kIdle, true, false, 4, 9 * i},
      {"a stall ending exactly on a due time skips that one too", 5 * i, 6 * i,
       kIdle, true, false, 2, 7 * i},
      {"a stall while in flight", 5 * i, 7 * i + 1, 9 * i, false, false, 3,
       8 * i},
  };
  for (const Case& c : cases) {
    const Tick t = OnDue(c.due, i, c.now, c.busy_until);
    EXPECT_EQ(t.start, c.start) << c.name;
    EXPECT_EQ(t.wait, c.wait) << c.name;
    EXPECT_EQ(t.late, c.late) << c.name;
    EXPECT_EQ(t.next_ns, c.next) << c.name;
    EXPECT_GT(t.next_ns, c.now) << c.name;
  }
}

TEST(ScheduleTest, ATargetKeepsItsPhaseThroughLateAndSkippedProbes) {
  // A loop that wakes up to 30 ms after each due time, and once stalls for
  // two and a half intervals: due times stay on the grid of the first one.
  const std::int64_t i = 100 * kMs;
  const std::int64_t first = 7 * kMs;
  std::int64_t due = first;
  std::int64_t late = 0;
  const std::vector<std::int64_t> wake_after = {0,         30 * kMs, 5 * kMs,
                                                250 * kMs, 0,        11 * kMs};
  for (const std::int64_t w : wake_after) {
    const Tick t = OnDue(due, i, due + w, kIdle);
    late += t.late;
    EXPECT_EQ((t.next_ns - first) % i, 0);
    due = t.next_ns;
  }
  // 30 ms late, the stall's probe and the two it passed over, 11 ms late.
  EXPECT_EQ(late, 5);
}

}  // namespace
}  // namespace ferrow_exporter
