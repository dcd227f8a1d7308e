// The POSIX output service: one text at a time on a stream across all tasks.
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

// A text that another task is writing holds back every other text on its
// stream, and on standard output the step that goes with a text, but not the
// other stream: one stuck stream leaves the other free. The stuck stream is
// a pipe that nobody reads, so the first text is caught inside its write;
// without the lock the second text would go out (or the step run) at once,
// with one lock for both streams the text on the free one would wait.
TEST(OutputTest, OneTextAtATimeOnAStreamAcrossTasks) {
  for (const bool err_stuck : {false, true}) {
    SCOPED_TRACE(err_stuck ? "standard error stuck" : "standard output stuck");
    int stuck[2];
    int free[2];
    ASSERT_EQ(pipe(stuck), 0);
    ASSERT_EQ(pipe(free), 0);
    const int full = Fill(stuck[1]);
    std::string drained(4096, '\0');
    ASSERT_EQ(read(stuck[0], drained.data(), drained.size()), 4096);
    const int saved_out = dup(STDOUT_FILENO);
    const int saved_err = dup(STDERR_FILENO);
    dup2(err_stuck ? free[1] : stuck[1], STDOUT_FILENO);
    dup2(err_stuck ? stuck[1] : free[1], STDERR_FILENO);
    const auto write_stuck = [err_stuck](std::string_view text) {
      err_stuck ? WriteErr(text) : WriteOut(text);
    };
    const auto write_free = [err_stuck](std::string_view text) {
      err_stuck ? WriteOut(text) : WriteErr(text);
    };

    const std::string long_text(200000, 'a');
    std::thread first([&] { write_stuck(long_text); });
    // It has written into the room the read made, and waits for more.
    bool caught = false;
    for (int i = 0; i < 20000 && !caught; ++i) {
      caught = Held(stuck[0]) >= full;
      if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> stepped{false};
    std::thread other_stream([&] { write_free("b\n"); });
    std::thread same_stream([&] {
      if (err_stuck) {
        WriteErr("c\n");
      } else {
        WriteOutWith("c\n", [&stepped] { stepped = true; });
      }
    });
    pollfd pfd{free[0], POLLIN, 0};
    const int free_ready = poll(&pfd, 1, 1000);
    const bool stepped_early = stepped.load();

    // Let everything out.
    std::string got;
    char buf[65536];
    const std::size_t want =
        static_cast<std::size_t>(full - 4096) + long_text.size() + 2;
    while (got.size() < want) {
      const ssize_t n = read(stuck[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    first.join();
    other_stream.join();
    same_stream.join();
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    char b[3] = {};
    const ssize_t nb = read(free[0], b, 2);
    for (int fd :
         {stuck[0], stuck[1], free[0], free[1], saved_out, saved_err}) {
      close(fd);
    }

    ASSERT_TRUE(caught) << "the first text never reached its write";
    EXPECT_EQ(free_ready, 1) << "the free stream waited for the stuck one";
    EXPECT_FALSE(stepped_early) << "a step ran while another text was written";
    EXPECT_EQ(stepped.load(), !err_stuck);
    EXPECT_EQ(nb, 2);
    EXPECT_STREQ(b, "b\n");
    const std::string tail = got.substr(got.size() - long_text.size() - 2);
    EXPECT_EQ(tail, long_text + "c\n");
  }
}

}  // namespace
}  // namespace platform
