#ifndef FERROW_FERROW_STATS_TIMESTAMP_H_
#define FERROW_FERROW_STATS_TIMESTAMP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrow_stats {

// Unix milliseconds as RFC 3339 UTC with milliseconds,
// "YYYY-MM-DDTHH:MM:SS.mmmZ", always 24 characters: times before year 0
// or after 9999 are clamped to 0000-01-01T00:00:00.000Z and
// 9999-12-31T23:59:59.999Z. Pure arithmetic, whatever the time zone.
std::string Rfc3339(std::int64_t unix_ms);

// The length of what Rfc3339 writes.
inline constexpr std::size_t kRfc3339Size = 24;

// Reads back exactly what Rfc3339 writes, a real date and time of day
// included (no 24:00, no leap second); false for anything else.
bool ParseRfc3339(std::string_view text, std::int64_t* unix_ms);

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_TIMESTAMP_H_
