#include "report/timestamp.h"

#include <cstdio>

namespace report {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Days from 1970-01-01 to 0000-01-01 and to 10000-01-01.
constexpr std::int64_t kFirstDay = -719'528;
constexpr std::int64_t kEndDay = 2'932'897;

struct Civil {
  std::int64_t year;
  int month, day;
};

// The proleptic Gregorian date of a day count from 1970-01-01: eras of
// 400 years (146,097 days) counted from 0000-03-01, so that the leap day
// is the last day of each year of the count.
Civil FromDays(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t doe = days - era * 146'097;  // [0, 146096]
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;  // March is 0
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::string Rfc3339(std::int64_t unix_ms) {
  const std::int64_t lowest = kFirstDay * kMsPerDay;
  const std::int64_t highest = kEndDay * kMsPerDay - 1;
  if (unix_ms < lowest) unix_ms = lowest;
  if (unix_ms > highest) unix_ms = highest;
  // Floor division: a time before 1970 belongs to the day before.
  std::int64_t days = unix_ms / kMsPerDay;
  std::int64_t ms = unix_ms % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  const Civil c = FromDays(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<int>(c.year), c.month, c.day,
                static_cast<int>(ms / 3'600'000),
                static_cast<int>(ms / 60'000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace report
