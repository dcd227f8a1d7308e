/*
 * Checks how a run's end reaches its waiter: each Wait takes one notice, done or stop, a second
 * stop is refused while the first is untaken, and a put from another thread ends a Wait.
 */
#include "ferrow/run_end.h"

#include <gtest/gtest.h>

#include <thread>

namespace ferrow {
namespace {

TEST(RunEndTest, SecondStopIsDropped) {
  RunEnd e;
  EXPECT_TRUE(e.PutStop(2));
  EXPECT_FALSE(e.PutStop(15));
  EXPECT_EQ(e.Wait(), RunEnd::Ended::kStop);
  EXPECT_TRUE(e.PutStop(15));  // the slot is free again
}

TEST(RunEndTest, BothFullTakesEitherAndBothOutcomesOccur) {
  bool saw_done = false;
  bool saw_stop = false;
  // Either notice may come out first, so fresh objects are tried, at most 2000, until each kind
  // has led once.
  for (int i = 0; i < 2000 && !(saw_done && saw_stop); ++i) {
    RunEnd e;
    e.PutDone();
    e.PutStop(2);
    const RunEnd::Ended first = e.Wait();
    const RunEnd::Ended second = e.Wait();
    EXPECT_NE(first, second);
    (first == RunEnd::Ended::kDone ? saw_done : saw_stop) = true;
  }
  EXPECT_TRUE(saw_done);
  EXPECT_TRUE(saw_stop);
}

TEST(RunEndTest, WaitWakesOnAPutFromAnotherThread) {
  for (bool stop : {false, true}) {
    RunEnd e;
    std::thread t([&e, stop] {
      // The delay gives Wait time to block before the put.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (stop) {
        e.PutStop(15);
      } else {
        e.PutDone();
      }
    });
    EXPECT_EQ(e.Wait(), stop ? RunEnd::Ended::kStop : RunEnd::Ended::kDone);
    t.join();
  }
}

}  // namespace
}  // namespace ferrow
