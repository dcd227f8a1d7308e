#include "metrics/shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "metrics/accumulator.h"

namespace metrics {
namespace {

// Built by appending: g++ 12 warns falsely about "literal" + to_string.
std::string Name(std::size_t i) {
  std::string name = "t";
  name += std::to_string(i);
  name += ":1";
  return name;
}

SharedMetrics Tracked(std::size_t targets) {
  Metrics m({1'000}, kDefaultWindowMs, {.most_targets = targets});
  for (std::size_t i = 0; i < targets; ++i) {
    m.Track(Name(i), "");
    m.Reply(Name(i), 500, 1'000);
  }
  return SharedMetrics(std::move(m));
}

// A probe's report does not wait for a scrape's copy: it comes back while
// the copy holds the metrics, and the copy shows it for the targets it has
// not copied yet; the next copy shows it for the others.
TEST(SharedMetricsTest, AReplyCompletesWhileASnapshotIsTaken) {
  constexpr std::size_t kTargets = 4 * Metrics::kChunk;
  SharedMetrics shared = Tracked(kTargets);
  std::future<void> replied;
  bool in_time = false;
  bool once = false;
  shared.WhileSnapshotting([&] {
    if (once) return;
    once = true;
    replied = std::async(std::launch::async, [&] {
      shared.Reply(Name(kTargets - 1), 9'000, 2'000);
      shared.Failure(Name(0), 1, 2'000);
    });
    // Waiting for the snapshot, the report would not come back before it
    // ends: far past this bound.
    in_time =
        replied.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  });
  const MetricsSnapshot s = shared.Snapshot();
  replied.wait();
  EXPECT_TRUE(in_time);
  ASSERT_EQ(s.targets.size(), kTargets);
  EXPECT_EQ(s.targets.back().second.replies, 2);
  EXPECT_EQ(s.targets.back().second.window_p99, 9'000);
  EXPECT_EQ(s.targets.front().second.probes, 1);
  const MetricsSnapshot next = shared.Snapshot();
  EXPECT_EQ(next.targets.front().second.probes, 2);
  EXPECT_EQ(next.targets.front().second.failures[1], 1);
}

// Reports from several threads while snapshots are taken, more than the
// queue holds while the first snapshot waits: none is lost, and each
// target's come in their order.
TEST(SharedMetricsTest, ReportsPastTheQueuesBoundAreAllCounted) {
  constexpr std::size_t kTargets = 3 * Metrics::kChunk;
  constexpr int kThreads = 4;
  constexpr int kEach = static_cast<int>(SharedMetrics::kMostQueued) / 2 + 100;
  SharedMetrics shared = Tracked(kTargets);
  std::atomic<int> sent{0};
  bool once = false;
  shared.WhileSnapshotting([&] {
    if (once) return;
    once = true;
    // Until the queue is full (bounded: the reporters cannot stop short).
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sent.load() < static_cast<int>(SharedMetrics::kMostQueued) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> reporters;
  for (int k = 0; k < kThreads; ++k) {
    reporters.emplace_back([&, k] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread its own targets, at times that go forward.
        const std::size_t target =
            static_cast<std::size_t>(k) +
            kThreads * (static_cast<std::size_t>(i) % (kTargets / kThreads));
        shared.Reply(Name(target), 100 + i, 2'000 + i);
        sent.fetch_add(1);
      }
    });
  }
  std::thread scraper([&] {
    while (sent.load() < kThreads * kEach) (void)shared.Snapshot();
  });
  for (std::thread& t : reporters) t.join();
  scraper.join();
  const MetricsSnapshot s = shared.Snapshot();
  std::int64_t replies = 0;
  for (const auto& [name, t] : s.targets) replies += t.replies;
  EXPECT_EQ(replies, static_cast<std::int64_t>(kTargets) + kThreads * kEach);
  // The last report of each thread's last target.
  for (int k = 0; k < kThreads; ++k) {
    const int last = kEach - 1;
    const std::size_t target =
        static_cast<std::size_t>(k) +
        kThreads * (static_cast<std::size_t>(last) % (kTargets / kThreads));
    EXPECT_EQ(s.targets[target].second.last_reply_micros, 100 + last) << k;
    EXPECT_EQ(s.targets[target].second.last_probe_unix_ms, 2'000 + last) << k;
  }
}

}  // namespace
}  // namespace metrics
