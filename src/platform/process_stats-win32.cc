#include "platform/process_stats.h"

#include <windows.h>

#include <psapi.h>  // after windows.h, whose types it uses

namespace platform {
namespace {

// A FILETIME's count of 100 ns.
std::int64_t Ticks(const FILETIME& t) {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// 1970-01-01 in a FILETIME's count from 1601-01-01.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

}  // namespace

// Windows has no limit of open handles to tell: max_fds stays unset.
ProcessStats ReadProcessStats() {
  ProcessStats s;
  const HANDLE self = ::GetCurrentProcess();
  FILETIME created{}, exited{}, kernel{}, user{};
  if (::GetProcessTimes(self, &created, &exited, &kernel, &user)) {
    s.cpu_us = (Ticks(kernel) + Ticks(user)) / 10;
    s.start_unix_us = (Ticks(created) - kUnixEpochTicks) / 10;
  }
  // The kernel32 name: no psapi.dll to link.
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (::K32GetProcessMemoryInfo(self, &memory, sizeof memory)) {
    s.resident_bytes = static_cast<std::int64_t>(memory.WorkingSetSize);
    s.virtual_bytes = static_cast<std::int64_t>(memory.PagefileUsage);
  }
  // A process holds some handles always: none is a system (wine) that
  // does not count them.
  DWORD handles = 0;
  if (::GetProcessHandleCount(self, &handles) && handles > 0) {
    s.open_fds = handles;
  }
  return s;
}

}  // namespace platform
