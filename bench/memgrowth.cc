// Heap growth of the probe tally in a long --infinite run, with a scripted
// connector and no network: bytes per reply and per failure.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>

#include "ferrow/probe_loop.h"

namespace {

struct Stop {};

// Large blocks are mmapped and counted apart from the arena.
std::size_t HeapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// Bytes of heap that `attempts` attempts leave behind.
double GrowthPer(bool replies, std::int64_t attempts) {
  ferrow::Plan plan;
  plan.to = {{192, 0, 2, 1}, 80};
  plan.dial = "192.0.2.1:80";
  plan.timeout_ns = 1;
  plan.pause_ns = ferrow::kFastPauseNs;
  plan.infinite = true;
  auto* tally = new ferrow::Tally;  // outlives the measurement on purpose
  ferrow::RunEnd end;
  std::int64_t clock = 0;
  std::int64_t made = 0;
  ferrow::ProberIO io;
  io.now = [&clock] { return clock; };
  io.connect = [&](const inet::Endpoint&, std::int64_t, platform::SpinWindow) {
    clock += 2000000;  // every attempt takes 2 ms
    platform::ConnectResult r;
    r.ok = replies;
    return r;
  };
  io.connected_to_itself = [](platform::Connection, const inet::Endpoint&) {
    return false;
  };
  io.close = [](platform::Connection) {};
  io.sleep = [&made, attempts](std::int64_t) {
    if (++made == attempts) throw Stop{};
  };
  io.write = [](std::string_view, const std::function<void()>& count) {
    count();
  };
  const std::size_t before = HeapInUse();
  try {
    ferrow::Probe(plan, tally, &end, io);
  } catch (const Stop&) {
  }
  return static_cast<double>(HeapInUse() - before) /
         static_cast<double>(attempts);
}

}  // namespace

int main() {
  const std::int64_t n = std::int64_t{1} << 20;
  std::printf("replies: %.3f bytes per reply over %lld replies\n",
              GrowthPer(true, n), static_cast<long long>(n));
  std::printf("failures: %.3f bytes per failure over %lld failures\n",
              GrowthPer(false, n), static_cast<long long>(n));
  return 0;
}
