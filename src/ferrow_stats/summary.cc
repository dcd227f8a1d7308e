/*
 * Turns a stream of probes into the figures of a report. AddProbe updates running sums in constant
 * space, while the reply time counts are gathered separately by the caller. SortedCounts puts
 * those counts in order, and Summarise combines them with the sums. The histogram must cover the
 * same replies as the Figures, because the divisor comes from one and the values from the other.
 */
#include "ferrow_stats/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace ferrow_stats {

void AddProbe(Figures& f, std::int64_t micros, std::string_view target,
              std::int64_t now_unix_ms) {
  if (f.probes == 0) {
    f.target = target;
  } else if (!f.several_targets && f.target != target) {
    f.several_targets = true;
    f.target.clear();
  }
  ++f.probes;
  if (now_unix_ms >= 0) {
    if (f.first_arrival_ms < 0) f.first_arrival_ms = now_unix_ms;
    f.last_arrival_ms = now_unix_ms;
  }
  if (micros == kFailed) {
    // Strictly greater, so the earliest of equally long runs is kept. With failures at probes 4, 5
    // and 6, the third gives 6 - 3 + 1 = 4 as the first.
    if (++f.failure_run > f.longest_failures) {
      f.longest_failures = f.failure_run;
      f.longest_failures_first = f.probes - f.failure_run + 1;
    }
    return;
  }
  f.failure_run = 0;
  ++f.replies;
  f.sum += static_cast<double>(micros);
  // Jitter skips failures: it compares each reply with the one before.
  if (f.previous != kFailed) {
    f.steps += static_cast<double>(micros > f.previous ? micros - f.previous
                                                       : f.previous - micros);
  }
  // Failures return above and leave this alone: 900, a failure, then 1200 adds 300 to steps.
  f.previous = micros;
}

metrics::ValueCounts SortedCounts(const Counts& counts, const Counts* more) {
  Counts merged;
  const Counts* all = &counts;
  if (more != nullptr) {
    merged = counts;
    for (const auto& [value, count] : *more) merged[value] += count;
    all = &merged;
  }
  metrics::ValueCounts out(all->begin(), all->end());
  // The map has no order, and Summarise reads the minimum and maximum from the ends. Times are
  // distinct, so counts never decide the order.
  std::sort(out.begin(), out.end());
  return out;
}

Summary Summarise(const Figures& f, metrics::ValueCounts histogram,
                  bool stopped) {
  Summary s;
  s.probes = f.probes;
  s.replies = f.replies;
  s.foreign = f.foreign;
  s.ending = EndingOf(f.finished, f.interrupted, stopped);
  s.target = f.target;
  s.first_arrival_ms = f.first_arrival_ms;
  s.last_arrival_ms = f.last_arrival_ms;
  s.longest_failures = f.longest_failures;
  s.longest_failures_first = f.longest_failures_first;
  s.histogram = std::move(histogram);
  if (s.probes > 0) {
    s.loss_percent = static_cast<double>(s.probes - s.replies) /
                     static_cast<double>(s.probes) * 100.0;
  }
  // Guards the divisions by n below and front() and back() on an empty histogram.
  if (s.replies == 0 || s.histogram.empty()) return s;

  const auto n = static_cast<double>(s.replies);
  s.mean = f.sum / n / 1000.0;
  // The squared deviations of equal times are equal: one product per
  // distinct time gives what a sum over every reply would, to far more
  // digits than the three printed.
  double squares = 0;
  for (const auto& [value, count] : s.histogram) {
    const double d = static_cast<double>(value) / 1000.0 - s.mean;
    squares += static_cast<double>(count) * (d * d);
  }
  s.stddev = std::sqrt(squares / n);
  // n replies have n - 1 steps between them: 1000, 3000, 2000 us gives 3000 / 2 / 1000 = 1.5 ms.
  if (s.replies > 1) s.jitter = f.steps / (n - 1) / 1000.0;

  s.min = s.histogram.front().first;
  s.max = s.histogram.back().first;
  s.p50 = metrics::NearestRank(s.histogram, s.replies, 50);
  s.p90 = metrics::NearestRank(s.histogram, s.replies, 90);
  s.p99 = metrics::NearestRank(s.histogram, s.replies, 99);
  return s;
}

Ending EndingOf(bool finished, bool interrupted, bool stopped) {
  // Tested first, so an interruption wins even when finished is also set.
  if (interrupted || stopped) return Ending::kInterrupted;
  if (finished) return Ending::kDone;
  return Ending::kIncomplete;
}

const char* EndingWord(Ending ending) {
  switch (ending) {
    case Ending::kDone:
      return "done";
    case Ending::kInterrupted:
      return "interrupted";
    case Ending::kIncomplete:
      break;
  }
  return "incomplete";
}

std::string Millis(std::int64_t micros) {
  char buf[32];
  // The remainder is padded to three digits: 1005 us prints as 1.005, where unpadded it would read
  // 1.5.
  std::snprintf(buf, sizeof buf, "%" PRId64 ".%03" PRId64, micros / 1000,
                micros % 1000);
  return buf;
}

}  // namespace ferrow_stats
