#include "platform/process_stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace platform {
namespace {

std::int64_t NowUnixUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

#if defined(__linux__) || defined(_WIN32)
// The figures the system gives are this process's, as it is now.
TEST(ProcessStatsTest, FiguresAreThisProcesss) {
  const ProcessStats s = ReadProcessStats();
  ASSERT_TRUE(s.cpu_us && s.resident_bytes && s.virtual_bytes &&
              s.start_unix_us);
  EXPECT_GE(*s.cpu_us, 0);
  EXPECT_GT(*s.resident_bytes, 0);
  EXPECT_GT(*s.virtual_bytes, 0);
#ifdef _WIN32
  // Wine counts no handles; Windows does, a few at least.
  if (s.open_fds) {
    EXPECT_GE(*s.open_fds, 3);
  }
#else
  // (Windows' commit charge leaves out what the working set shares.)
  EXPECT_GE(*s.virtual_bytes, *s.resident_bytes);
  // Standard input, output and error at least.
  ASSERT_TRUE(s.open_fds);
  EXPECT_GE(*s.open_fds, 3);
#endif
  // Each test runs in a process of its own, started just now.
  EXPECT_LE(*s.start_unix_us, NowUnixUs());
  EXPECT_GT(*s.start_unix_us, NowUnixUs() - 60'000'000);
#ifdef _WIN32
  EXPECT_FALSE(s.max_fds) << "Windows has no such limit";
#else
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  ASSERT_TRUE(s.max_fds);
  EXPECT_EQ(*s.max_fds, static_cast<std::int64_t>(rl.rlim_cur));
#endif
}

#endif

#ifdef __linux__
// Counted afresh at each reading.
TEST(ProcessStatsTest, CountsADescriptorOpened) {
  const ProcessStats before = ReadProcessStats();
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const ProcessStats during = ReadProcessStats();
  std::fclose(f);
  const ProcessStats after = ReadProcessStats();
  ASSERT_TRUE(before.open_fds && during.open_fds && after.open_fds);
  EXPECT_EQ(*during.open_fds, *before.open_fds + 1);
  EXPECT_EQ(*after.open_fds, *before.open_fds);
  // The start stays; CPU time only grows.
  EXPECT_EQ(after.start_unix_us, before.start_unix_us);
  EXPECT_GE(*after.cpu_us, *before.cpu_us);
}
#endif

}  // namespace
}  // namespace platform
