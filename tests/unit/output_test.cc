// The POSIX output service: one text at a time across all tasks.
#include "platform/output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace platform {
namespace {

// How many bytes the pipe holds.
int Held(int fd) {
  int n = 0;
  ioctl(fd, FIONREAD, &n);
  return n;
}

// Fills a pipe through a non-blocking write end, which then blocks again.
// Returns how many bytes it holds.
int Fill(int w) {
  const int flags = fcntl(w, F_GETFL);
  fcntl(w, F_SETFL, flags | O_NONBLOCK);
  const std::string page(4096, 'x');
  for (int i = 0; i < 1 << 12; ++i) {
    if (write(w, page.data(), page.size()) < 0) break;
  }
  while (write(w, "x", 1) == 1) {
  }
  fcntl(w, F_SETFL, flags);
  return Held(w);
}

// A text that another task is writing holds every other back, on either
// stream, and the step that goes with a text as well. Standard output is a
// pipe that nobody reads, so the first text is caught inside its write;
// without the lock the others would go out (or run) at once.
TEST(OutputTest, OneTextAtATimeAcrossTasksAndStreams) {
  int out[2];
  int err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const int full = Fill(out[1]);
  std::string drained(4096, '\0');
  ASSERT_EQ(read(out[0], drained.data(), drained.size()), 4096);
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  dup2(out[1], STDOUT_FILENO);
  dup2(err[1], STDERR_FILENO);

  const std::string long_text(200000, 'a');
  std::thread first([&long_text] { WriteOut(long_text); });
  // It has written into the room the read made, and waits for more.
  bool caught = false;
  for (int i = 0; i < 20000 && !caught; ++i) {
    caught = Held(out[0]) >= full;
    if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<bool> stepped{false};
  std::thread other_stream([] { WriteErr("b\n"); });
  std::thread with_step(
      [&stepped] { WriteOutWith("c\n", [&stepped] { stepped = true; }); });
  pollfd pfd{err[0], POLLIN, 0};
  const int err_ready = poll(&pfd, 1, 1000);
  const bool stepped_early = stepped.load();

  // Let everything out.
  std::string got;
  char buf[65536];
  const std::size_t want =
      static_cast<std::size_t>(full - 4096) + long_text.size() + 2;
  while (got.size() < want) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  first.join();
  other_stream.join();
  with_step.join();
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  char b[3] = {};
  const ssize_t nb = read(err[0], b, 2);
  for (int fd : {out[0], out[1], err[0], err[1], saved_out, saved_err}) {
    close(fd);
  }

  ASSERT_TRUE(caught) << "the first text never reached its write";
  EXPECT_EQ(err_ready, 0) << "a text went out while another was written";
  EXPECT_FALSE(stepped_early) << "a step ran while another text was written";
  EXPECT_TRUE(stepped.load());
  EXPECT_EQ(nb, 2);
  EXPECT_STREQ(b, "b\n");
  const std::string tail = got.substr(got.size() - long_text.size() - 2);
  EXPECT_EQ(tail, long_text + "c\n");
}

}  // namespace
}  // namespace platform
