#include "ferrow_stats/timestamp.h"

#include <gtest/gtest.h>

#include <string>

#include "strings/format.h"

namespace ferrow_stats {
namespace {

constexpr std::int64_t kDay = 86'400'000;

TEST(Rfc3339Test, Table) {
  const struct {
    std::int64_t ms;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1'798'722'301'123, "2026-12-31T13:05:01.123Z"},
      // Leap days: every fourth year, not every hundredth, every 400th.
      {11016 * kDay, "2000-02-29T00:00:00.000Z"},
      {19782 * kDay + kDay - 1, "2024-02-29T23:59:59.999Z"},
      {-25508 * kDay - 1, "1900-02-28T23:59:59.999Z"},
      {47541 * kDay - 1, "2100-02-28T23:59:59.999Z"},
      {-135081 * kDay, "1600-02-29T00:00:00.000Z"},
      {-719162 * kDay, "0001-01-01T00:00:00.000Z"},
      // The four-digit years bound it at both ends.
      {2932896 * kDay + kDay - 1, "9999-12-31T23:59:59.999Z"},
      {2932896 * kDay + kDay, "9999-12-31T23:59:59.999Z"},
      {INT64_MAX, "9999-12-31T23:59:59.999Z"},
      {-719528 * kDay, "0000-01-01T00:00:00.000Z"},
      {-719528 * kDay - 1, "0000-01-01T00:00:00.000Z"},
      {INT64_MIN, "0000-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(Rfc3339(c.ms), c.want);
  }
}

// What ferrow-stats --timestamps wrote is read back to the millisecond;
// anything else is not a stamp, so the line is taken as it stands.
TEST(Rfc3339Test, ReadsBackItsOwnForm) {
  const struct {
    const char* text;
    bool ok;
    std::int64_t ms;
  } cases[] = {
      {"1970-01-01T00:00:00.000Z", true, 0},
      {"1969-12-31T23:59:59.999Z", true, -1},
      {"2026-12-31T13:05:01.123Z", true, 1'798'722'301'123},
      {"2024-02-29T23:59:59.999Z", true, 19782 * kDay + kDay - 1},
      {"0000-01-01T00:00:00.000Z", true, -719528 * kDay},
      {"9999-12-31T23:59:59.999Z", true, 2932896 * kDay + kDay - 1},
      {"2023-02-29T00:00:00.000Z", false, 0},  // no leap day that year
      {"2100-02-29T00:00:00.000Z", false, 0},
      {"2026-04-31T00:00:00.000Z", false, 0},
      {"2026-13-01T00:00:00.000Z", false, 0},
      {"2026-00-01T00:00:00.000Z", false, 0},
      {"2026-12-00T00:00:00.000Z", false, 0},
      {"2026-12-31T24:00:00.000Z", false, 0},
      {"2026-12-31T23:60:00.000Z", false, 0},
      {"2026-12-31T23:59:60.000Z", false, 0},
      {"2026-12-31T13:05:01.123", false, 0},
      {"2026-12-31T13:05:01.123+", false, 0},
      {"2026-12-31 13:05:01.123Z", false, 0},
      {"2026-12-31T13:05:01,123Z", false, 0},
      {"2026-12-31T13:05:01.12xZ", false, 0},
      {"+026-12-31T13:05:01.123Z", false, 0},
      {"2026-12-31T13:05:01.123Z ", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t got = 42;
    EXPECT_EQ(ParseRfc3339(c.text, &got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.ms);
    }
  }
}

// Walks day by day from January 1st of `year`, `first` days after
// 1970-01-01, to `last`: each date is the one after the day before by the
// calendar's own rules.
void Walk(int year, std::int64_t first, std::int64_t last) {
  int month = 1, day = 1;
  const auto leap = [](int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  };
  const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (std::int64_t d = first; d <= last; ++d) {
    const std::string want =
        strings::Sprintf("%04d-%02d-%02dT12:00:00.000Z", year, month, day);
    ASSERT_EQ(Rfc3339(d * kDay + kDay / 2), want);
    std::int64_t back = 0;
    ASSERT_TRUE(ParseRfc3339(want, &back)) << want;
    ASSERT_EQ(back, d * kDay + kDay / 2) << want;
    const int end = days_in[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (++day > end) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

// Two whole 400-year cycles around 1970 (the arithmetic repeats with
// them), and the first and last years that four digits hold.
TEST(Rfc3339Test, EveryDayFollowsTheOneBefore) {
  Walk(0, -719528, -719528 + 800);
  Walk(1600, -135140, 157419);  // to 2400-12-31
  Walk(9998, 2932896 - 729, 2932896);
}

}  // namespace
}  // namespace ferrow_stats
