#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("ferrow-replace-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Everything in the directory but the named file: what a failed or
  // finished replacement must not leave behind.
  int Others(const fs::path& keep) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) n += e.path() != keep;
    return n;
  }

  fs::path dir_;
};

TEST_F(ReplaceFileTest, WritesAndReplacesLeavingNothingElse) {
  const fs::path p = dir_ / "ferrow.prom";
  std::string error;
  ASSERT_TRUE(ReplaceFile(p.string(), "first\n", &error)) << error;
  EXPECT_EQ(Read(p), "first\n");
  ASSERT_TRUE(ReplaceFile(p.string(), "", &error)) << error;
  EXPECT_EQ(Read(p), "");
  const std::string big(3 * 1024 * 1024, 'x');
  ASSERT_TRUE(ReplaceFile(p.string(), big, &error)) << error;
  EXPECT_EQ(Read(p), big);
  EXPECT_EQ(Others(p), 0);
}

TEST_F(ReplaceFileTest, FailureLeavesTheOldFile) {
  std::string error;
  EXPECT_FALSE(
      ReplaceFile((dir_ / "missing" / "ferrow.prom").string(), "x", &error));
  EXPECT_EQ(error, "no such file or directory");

  // The name is a directory: the rename fails after the temporary file
  // was written, which must go again.
  const fs::path sub = dir_ / "sub";
  fs::create_directories(sub / "inside");
  error.clear();
  EXPECT_FALSE(ReplaceFile(sub.string(), "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(sub / "inside"));
  EXPECT_EQ(Others(sub), 0);

  error.clear();
  EXPECT_FALSE(ReplaceFile((dir_ / "").string() + "/", "x", &error));
  EXPECT_EQ(error, "is a directory");
}

// A reader that opens the file while it is replaced again and again finds
// one whole version each time, never a cut or an empty file.
TEST_F(ReplaceFileTest, AReaderNeverSeesAPart) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows an open reader holds off the replacement "
                  "instead (it is retried)";
#endif
  const fs::path p = dir_ / "ferrow.prom";
  const std::string a(256 * 1024, 'a'), b(128 * 1024, 'b');
  std::string error;
  ASSERT_TRUE(ReplaceFile(p.string(), a, &error)) << error;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string got = Read(p);
      if (got != a && got != b) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(ReplaceFile(p.string(), i % 2 == 0 ? b : a, &error)) << error;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(Others(p), 0);
}

}  // namespace
}  // namespace platform
