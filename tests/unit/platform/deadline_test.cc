#include "platform/deadline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace platform {
namespace {

TEST(DeadlineTest, FromTheStartGiven) {
  struct Case {
    std::int64_t start;
    std::int64_t timeout;
    bool ok;
    std::int64_t deadline;
  };
  const std::vector<Case> cases = {
      {1000, 250, true, 1250},
      {1000, 0, true, 0},    // none of our own
      {1000, -1, false, 0},  // fails at once
      {1000, INT64_MIN, false, 0},
      // A time-out past the clock's end stops there instead of wrapping.
      {1000, INT64_MAX, true, INT64_MAX},
      {INT64_MAX - 5, 5, true, INT64_MAX},
      {INT64_MAX - 5, 6, true, INT64_MAX},
      {0, INT64_MAX, true, INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.timeout);
    std::int64_t deadline = -1;
    EXPECT_EQ(DeadlineFor(c.start, c.timeout, &deadline), c.ok);
    if (c.ok) {
      EXPECT_EQ(deadline, c.deadline);
    }
  }
}

}  // namespace
}  // namespace platform
