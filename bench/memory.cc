// What an exporter's tracked targets cost: 100,000 targets fed one reply a
// second each for a simulated 310 s (a full 5-minute window), with a
// snapshot every 15 s as a scraper takes them, on a simulated clock as fast
// as it runs. Each case runs in a child of its own and prints its VmRSS
// less the child's at its start, per target. Then the longest a Reply
// waited while snapshots of such a fleet were taken. bench/RESULTS.md has
// a run.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "metrics/accumulator.h"
#include "metrics/buckets.h"
#include "metrics/shared.h"

namespace {

constexpr std::size_t kTargets = 100'000;
constexpr std::int64_t kSeconds = 310;

// VmRSS or VmHWM from /proc/self/status, in bytes.
std::int64_t Status(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  std::int64_t kb = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kb = std::strtoll(line + n + 1, nullptr, 10);
    }
  }
  std::fclose(f);
  return kb * 1024;
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  names.reserve(kTargets);
  for (std::size_t i = 0; i < kTargets; ++i) {
    names.push_back("10." + std::to_string(i / 65536) + "." +
                    std::to_string(i / 256 % 256) + "." +
                    std::to_string(i % 256) + ":443");
  }
  return names;
}

// The exporter's limits for this fleet: every reply of the window kept.
metrics::Metrics Fleet(std::vector<std::int64_t> bounds) {
  return metrics::Metrics(std::move(bounds), metrics::kDefaultWindowMs,
                          {.most_targets = kTargets,
                           .most_name_bytes = kTargets * 640,
                           .all_window_replies = kTargets * 301});
}

// Reply times of a fleet inside a data centre and beyond: 0.2 to 30 ms.
std::int64_t Micros(std::size_t target, std::int64_t second) {
  const auto h = static_cast<std::int64_t>(target) * 7919 + second * 104'729;
  return 200 + (h % 997) * (1 + static_cast<std::int64_t>(target % 30));
}

void Feed(metrics::Metrics& m, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    m.Track(name, "");
    m.Address(name, name.substr(0, name.size() - 4));
  }
  for (std::int64_t s = 0; s < kSeconds; ++s) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Spread over the second, as a fleet's schedule spreads its probes.
      const std::int64_t ms = s * 1000 + static_cast<std::int64_t>(i % 1000);
      m.Reply(names[i], Micros(i, s), 1'700'000'000'000 + ms);
    }
    if (s % 15 == 14) (void)m.Snapshot();
  }
}

void Memory(const char* what, std::vector<std::int64_t> bounds) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child != 0) {
    int status = 0;
    waitpid(child, &status, 0);
    return;
  }
  const std::vector<std::string> names = Names();
  const std::int64_t empty = Status("VmRSS");
  const std::size_t buckets = bounds.size();
  metrics::Metrics m = Fleet(std::move(bounds));
  Feed(m, names);
  long long window = 0;
  std::int64_t held = 0;
  {
    const metrics::MetricsSnapshot s = m.Snapshot();
    window = s.targets.front().second.window_replies;
    held = Status("VmRSS") - empty;
  }
  const std::int64_t rss = Status("VmRSS") - empty;
  const std::int64_t hwm = Status("VmHWM") - empty;
  std::printf(
      "%-16s %2zu buckets: %6.0f bytes RSS a target between scrapes, %6.0f "
      "holding a snapshot (peak %6.0f), window %lld replies\n",
      what, buckets, static_cast<double>(rss) / kTargets,
      static_cast<double>(held) / kTargets, static_cast<double>(hwm) / kTargets,
      window);
  std::fflush(stdout);
  std::_Exit(0);
}

// The longest Reply() while snapshots of a full fleet are taken from
// another thread, against the longest with no snapshot at all. The prober
// reports at the fleet's pace, 100,000 a second.
void Waits() {
  const std::vector<std::string> names = Names();
  metrics::Metrics fed = Fleet(metrics::FleetBuckets());
  Feed(fed, names);
  metrics::SharedMetrics shared(std::move(fed));
  std::atomic<bool> stop{false};
  std::atomic<bool> scraping{false};
  using Clock = std::chrono::steady_clock;
  Clock::duration during{};
  Clock::duration idle{};
  std::thread prober([&] {
    std::int64_t ms = 1'700'000'000'000 + kSeconds * 1000;
    std::size_t i = 0;
    const auto start = Clock::now();
    for (std::int64_t k = 0; !stop.load(); ++k) {
      const auto due = start + std::chrono::microseconds(10 * k);
      while (Clock::now() < due) {
      }
      const bool scrape = scraping.load();
      const auto began = Clock::now();
      shared.Reply(names[i], Micros(i, ms / 1000), ms);
      const auto took = Clock::now() - began;
      (scrape ? during : idle) = std::max(scrape ? during : idle, took);
      if (++i == names.size()) i = 0;
      ++ms;
    }
  });
  double longest_snapshot = 0;
  for (int k = 0; k < 5; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    scraping.store(true);
    const auto began = Clock::now();
    (void)shared.Snapshot();
    longest_snapshot =
        std::max(longest_snapshot,
                 std::chrono::duration<double, std::milli>(Clock::now() - began)
                     .count());
    scraping.store(false);
  }
  stop.store(true);
  prober.join();
  std::printf(
      "reply wait: longest %.3f ms during 5 snapshots of %zu targets (each "
      "up to %.1f ms), %.3f ms otherwise\n",
      std::chrono::duration<double, std::milli>(during).count(), kTargets,
      longest_snapshot,
      std::chrono::duration<double, std::milli>(idle).count());
}

}  // namespace

int main(int argc, char** argv) {
  // As the exporter sets them at its start (platform::KeepMemoryLean): a
  // large block freed goes back to the system at once.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  const bool waits_only = argc > 1 && std::strcmp(argv[1], "waits") == 0;
  if (!waits_only) {
    Memory("fleet buckets", metrics::FleetBuckets());
    Memory("default buckets", metrics::DefaultBuckets());
    Memory("no buckets", {});
  }
  Waits();
  return 0;
}
