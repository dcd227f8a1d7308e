// The reader's wait on a pipe: it ends at its deadline, not a rounding of it
// earlier, and data or the end of the input end it before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/input.h"

namespace platform {
namespace {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/ferrow-input-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    fifo_ = dir_ + "/in";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // A writer first, so that opening the reading end does not wait.
    writer_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer_, 0);
  }
  void TearDown() override {
    if (writer_ >= 0) ::close(writer_);
    ::unlink(fifo_.c_str());
    ::rmdir(dir_.c_str());
  }

  std::string dir_, fifo_;
  int writer_ = -1;
};

TEST_F(InputTest, WaitsUntilItsDeadline) {
  OpenedInput opened = OpenInput(fifo_);
  ASSERT_TRUE(opened.input) << opened.status.Message();
  char buffer[16];
  // Parts of a millisecond too: the next write of a metrics file may be
  // due in 1.5 ms, and waking at 1 ms would only make the loop spin.
  for (const std::int64_t after_ns :
       {-1'000'000, 0, 200'000, 1'500'000, 12'300'000}) {
    SCOPED_TRACE(after_ns);
    const std::int64_t deadline = NowNs() + after_ns;
    const ReadResult r = opened.input->Read(buffer, sizeof buffer, deadline);
    EXPECT_EQ(r.status, ReadStatus::kTimedOut);
    EXPECT_GE(NowNs(), deadline);
  }
  ASSERT_EQ(::write(writer_, "x\n", 2), 2);
  ReadResult r = opened.input->Read(buffer, sizeof buffer, kNoDeadline);
  EXPECT_EQ(r.status, ReadStatus::kData);
  EXPECT_EQ(std::string(buffer, r.size), "x\n");
  ::close(writer_);
  writer_ = -1;
  r = opened.input->Read(buffer, sizeof buffer, NowNs() + 10'000'000'000);
  EXPECT_EQ(r.status, ReadStatus::kEnd);
}

TEST(OpenInputTest, TellsWhyAFileCannotBeOpened) {
  const OpenedInput opened = OpenInput("/nonexistent/ferrow-input");
  EXPECT_FALSE(opened.input);
  EXPECT_TRUE(opened.status.IsIo());
  EXPECT_EQ(opened.status.Message(), "no such file or directory");
}

}  // namespace
}  // namespace platform
