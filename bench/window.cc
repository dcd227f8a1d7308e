// What the reply window costs: a probe line fed into the metrics, and the
// snapshot a scrape takes under the metrics' lock (where the window's
// percentiles are worked out), for a few shapes of input. Prints one line
// per case; bench/RESULTS.md has a run.
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ferrow_stats/page.h"
#include "metrics/accumulator.h"
#include "metrics/exposition.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Reply times around 10.3 ms, cheap and spread.
std::int64_t Reply(std::int64_t n) { return 9'500 + (n * 7919) % 1'600; }

void Scrapes(const char* what, std::size_t targets, std::int64_t replies) {
  metrics::Metrics m(metrics::DefaultBuckets(), metrics::kLongestWindowMs);
  std::vector<std::string> names;
  for (std::size_t t = 0; t < targets; ++t) {
    names.push_back("198.18." + std::to_string(t / 250) + "." +
                    std::to_string(t % 250) + ":443");
  }
  const auto fed = Clock::now();
  std::int64_t n = 0;
  for (std::int64_t r = 0; r < replies; ++r) {
    for (const std::string& name : names) m.Probe(name, true, Reply(++n), r);
  }
  const double per_line = Micros(Clock::now() - fed) / static_cast<double>(n);
  // The first snapshot works out every window; the next finds none changed.
  const auto first = Clock::now();
  const metrics::MetricsSnapshot s = m.Snapshot();
  const double changed = Micros(Clock::now() - first);
  const auto second = Clock::now();
  const metrics::MetricsSnapshot again = m.Snapshot();
  const double unchanged = Micros(Clock::now() - second);
  const auto render = Clock::now();
  const std::size_t bytes =
      metrics::PrometheusText(again, ferrow_stats::MetricsPage()).size();
  const double text = Micros(Clock::now() - render);
  std::printf(
      "%-34s %5zu targets x %6" PRId64
      " replies: %.3f us a line; snapshot %.0f us (windows changed), %.0f us "
      "(unchanged); page %zu bytes in %.0f us\n",
      what, targets, replies, per_line, changed, unchanged, bytes, text);
  if (s.targets.size() != targets) std::printf("  (targets dropped)\n");
}

}  // namespace

int main() {
  Scrapes("one target, 1/s for 5 min", 1, 300);
  Scrapes("1,000 targets, 1/s for 5 min", 1'000, 300);
  Scrapes("1,000 targets, full shares", 1'000, 1'000);
  Scrapes("10 targets, full windows", 10, 100'000);
  Scrapes("one target, a day at 1/s", 1, 86'400);
  return 0;
}
