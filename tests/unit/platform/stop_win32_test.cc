// The console control handler, called directly: wine cannot send the
// Break, close, logoff and shutdown events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/stop-win32.h"
#include "platform/stop.h"

namespace platform {
namespace {

TEST(ConsoleHandlerTest, EventsMapToStopRequests) {
  std::vector<int> got;
  RegisterStop(
      [](void* into, int sig) {
        static_cast<std::vector<int>*>(into)->push_back(sig);
      },
      &got);
  FinalOutputWritten();  // so that the close-like events need not wait
  const struct {
    DWORD event;
    int sig;
  } cases[] = {
      {CTRL_C_EVENT, 2},         {CTRL_BREAK_EVENT, 2},
      {CTRL_CLOSE_EVENT, 15},    {CTRL_LOGOFF_EVENT, 15},
      {CTRL_SHUTDOWN_EVENT, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    got.clear();
    EXPECT_TRUE(ConsoleHandler(c.event));
    EXPECT_EQ(got, std::vector<int>{c.sig});
  }
  got.clear();
  EXPECT_FALSE(ConsoleHandler(12345));  // not ours: the next handler's
  EXPECT_TRUE(got.empty());
}

TEST(ConsoleHandlerTest, CloseWaitsForTheSummary) {
  // Registered again: a fresh summary event, not yet set.
  std::atomic<int> delivered{0};
  RegisterStop(
      [](void* into, int sig) { *static_cast<std::atomic<int>*>(into) = sig; },
      &delivered);
  std::atomic<bool> returned{false};
  std::thread t([&returned] {
    ConsoleHandler(CTRL_CLOSE_EVENT);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(delivered.load(), 15);
  EXPECT_FALSE(returned.load());  // still holding the process open
  FinalOutputWritten();
  t.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace platform
