#include "platform/file_stat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileStatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("ferrow-stat-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p.string();
  }

  fs::path dir_;
};

TEST_F(FileStatTest, TellsWhichFileAndWhen) {
  EXPECT_FALSE(StatFile((dir_ / "none").string()).exists);
  EXPECT_FALSE(StatFile((dir_ / "none" / "deeper").string()).exists);

  const FileStat d = StatFile(dir_.string());
  EXPECT_TRUE(d.exists);
  EXPECT_FALSE(d.regular);

  const std::string path = Write("targets", "a:1\n");
  // A time in the system clock: the same instant as ns since 1970, with
  // the fraction the file systems here keep (MinGW's library sets whole
  // seconds).
#ifdef _WIN32
  constexpr std::int64_t kFraction = 0;
#else
  constexpr std::int64_t kFraction = 123'456'700;
#endif
  const std::chrono::sys_time<std::chrono::nanoseconds> when{
      std::chrono::nanoseconds{1'700'000'000'000'000'000 + kFraction}};
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
  const FileStat s = StatFile(path);
  EXPECT_TRUE(s.exists);
  EXPECT_TRUE(s.regular);
  EXPECT_EQ(s.size, 4u);
  EXPECT_EQ(s.mtime_ns, when.time_since_epoch().count());
  // Its record changed just now, when its time was set.
  EXPECT_GT(s.ctime_ns, s.mtime_ns);
  EXPECT_EQ(StatFile(path), s);

  // Another file renamed over it, with the same size and time: another
  // file all the same.
  const std::string other = Write("other", "b:1\n");
  fs::last_write_time(other, fs::file_time_type::clock::from_sys(when));
  fs::rename(other, path);
  const FileStat t = StatFile(path);
  EXPECT_EQ(t.size, s.size);
  EXPECT_EQ(t.mtime_ns, s.mtime_ns);
  EXPECT_EQ(t.device, s.device);
  EXPECT_NE(t.inode, s.inode);
}

#ifndef _WIN32
TEST_F(FileStatTest, FollowsLinks) {
  const std::string path = Write("targets", "a:1\n");
  fs::create_symlink(path, dir_ / "link");
  EXPECT_EQ(StatFile((dir_ / "link").string()), StatFile(path));
  fs::remove(path);
  EXPECT_FALSE(StatFile((dir_ / "link").string()).exists);
}
#endif

}  // namespace
}  // namespace platform
