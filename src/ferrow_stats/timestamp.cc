/*
 * Converts between Unix milliseconds and a fixed-width UTC text in integer arithmetic. FromDays
 * and ToDays map a day count to a calendar date and back. Rfc3339 clamps, splits the day from the
 * time of day and prints both; ParseRfc3339 checks the layout, then the digits and ranges, and
 * computes only after that.
 */
#include "ferrow_stats/timestamp.h"

#include <cstdio>

namespace ferrow_stats {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Days from 1970-01-01 to 0000-01-01 and to 10000-01-01.
constexpr std::int64_t kFirstDay = -719'528;
// Exclusive: one millisecond less than this day's start is the last moment of year 9999.
constexpr std::int64_t kEndDay = 2'932'897;

struct Civil {
  std::int64_t year;
  int month, day;
};

// The proleptic Gregorian date of a day count from 1970-01-01: eras of
// 400 years (146,097 days) counted from 0000-03-01, so that the leap day
// is the last day of each year of the count.
Civil FromDays(std::int64_t days) {
  // Moves the origin to 0000-03-01. For 1970-01-01, day 0, this gives 719,468: era 4, doe 135,080,
  // yoe 369, doy 306, mp 10, and so day 1 of month 1.
  days += 719'468;
  // Division truncates toward zero, so a negative count is lowered first to round down: day -1
  // falls in era -1, not 0.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const std::int64_t doe = days - era * 146'097;  // [0, 146096]
  // Takes out the leap days passed so far, which leaves years of 365 days. Without that, the era's
  // last day, 146,096, would give year 400 instead of 399.
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counted from March, five months span 153 days (31, 30, 31, 30, 31), so one linear formula
  // finds the month without a table.
  const std::int64_t mp = (5 * doy + 2) / 153;  // March is 0
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the year that began the March before, hence the added year.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The inverse of FromDays, for a valid date.
std::int64_t ToDays(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;                  // [0, 399]
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;  // March is 0
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;      // [0, 365]
  const std::int64_t doe =
      yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
  return era * 146'097 + doe - 719'468;
}

int DaysIn(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The decimal number in text[at, at + width), or -1 unless all digits.
int Field(std::string_view text, std::size_t at, std::size_t width) {
  // The caller must have made sure that text reaches at + width; a sign or a space gives -1 like a
  // letter.
  int v = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

bool ParseRfc3339(std::string_view text, std::int64_t* unix_ms) {
  // The fixed positions read below are all in bounds only after this check.
  if (text.size() != kRfc3339Size) return false;
  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
  static constexpr std::string_view kMarks = "    -  -  T  :  :  .   Z";
  for (std::size_t i = 0; i < kMarks.size(); ++i) {
    if (kMarks[i] != ' ' && text[i] != kMarks[i]) return false;
  }
  const int year = Field(text, 0, 4), month = Field(text, 5, 2),
            day = Field(text, 8, 2), hour = Field(text, 11, 2),
            minute = Field(text, 14, 2), second = Field(text, 17, 2),
            milli = Field(text, 20, 3);
  // The month is tested before DaysIn uses it as a table index. On failure *unix_ms is left
  // untouched.
  if (year < 0 || month < 1 || month > 12 || day < 1 ||
      day > DaysIn(year, month) || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || milli < 0) {
    return false;
  }
  *unix_ms = ToDays(year, month, day) * kMsPerDay +
             ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + milli;
  return true;
}

std::string Rfc3339(std::int64_t unix_ms) {
  const std::int64_t lowest = kFirstDay * kMsPerDay;
  const std::int64_t highest = kEndDay * kMsPerDay - 1;
  // The clamp holds the year to four digits, which keeps the text at its fixed length.
  if (unix_ms < lowest) unix_ms = lowest;
  if (unix_ms > highest) unix_ms = highest;
  // Floor division: a time before 1970 belongs to the day before.
  std::int64_t days = unix_ms / kMsPerDay;
  std::int64_t ms = unix_ms % kMsPerDay;
  // For -1 the division gives day 0 and -1 ms, which become day -1 and 86,399,999 ms:
  // 1969-12-31T23:59:59.999Z.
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

}  // namespace ferrow_stats
