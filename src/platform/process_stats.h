#ifndef FERROW_PLATFORM_PROCESS_STATS_H_
#define FERROW_PLATFORM_PROCESS_STATS_H_

#include <cstdint>
#include <optional>

namespace platform {

// What the system tells of this process's use of it, as a scraper of a
// service wants to see it. A figure the system does not give (or could
// not be read) is left unset.
struct ProcessStats {
  // CPU time spent, user and system together, in microseconds.
  std::optional<std::int64_t> cpu_us;
  // Memory in bytes: resident (Windows: the working set) and virtual
  // (Windows: the commit charge, its PagefileUsage).
  std::optional<std::int64_t> resident_bytes;
  std::optional<std::int64_t> virtual_bytes;
  // Descriptors open (Windows: handles), and the most that may be: the soft
  // limit, unset where there is none.
  std::optional<std::int64_t> open_fds;
  std::optional<std::int64_t> max_fds;
  // When the process started, in microseconds since 1970-01-01 UTC.
  std::optional<std::int64_t> start_unix_us;
  bool operator==(const ProcessStats&) const = default;
};

// The figures as they are now: a few system calls, for each scrape.
// Thread-safe.
ProcessStats ReadProcessStats();

}  // namespace platform

#endif  // FERROW_PLATFORM_PROCESS_STATS_H_
