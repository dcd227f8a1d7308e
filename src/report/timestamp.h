#ifndef FERROW_REPORT_TIMESTAMP_H_
#define FERROW_REPORT_TIMESTAMP_H_

#include <cstdint>
#include <string>

namespace report {

// Unix milliseconds as RFC 3339 UTC with milliseconds,
// "YYYY-MM-DDTHH:MM:SS.mmmZ", always 24 characters: times before year 0
// or after 9999 are clamped to 0000-01-01T00:00:00.000Z and
// 9999-12-31T23:59:59.999Z. Pure arithmetic, whatever the time zone.
std::string Rfc3339(std::int64_t unix_ms);

}  // namespace report

#endif  // FERROW_REPORT_TIMESTAMP_H_
