/*
 * Turns a tally's series of probe results into one summary, with helpers that word its ending and
 * format its times. One pass in probe order finds the failure streaks, the sum and the jitter
 * steps. The reply times are sorted only after it, for the percentiles and the histogram.
 */
#include "report/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "report/percentile.h"

namespace report {
namespace {

Ending EndingOf(const Tally& t) {
  // An interruption outranks the finished flag when both are set.
  if (t.interrupted || t.stopped) return Ending::kInterrupted;
  if (t.finished) return Ending::kDone;
  return Ending::kIncomplete;
}

}  // namespace

Summary Summarise(const Tally& t) {
  Summary s;
  s.probes = static_cast<std::int64_t>(t.series.size());
  s.replies = t.replies;
  s.foreign = t.foreign;
  s.ending = EndingOf(t);
  if (s.probes > 0) {
    s.loss_percent = static_cast<double>(s.probes - s.replies) /
                     static_cast<double>(s.probes) * 100.0;
  }

  std::vector<std::int64_t> sorted;
  sorted.reserve(static_cast<std::size_t>(t.replies));
  std::int64_t run = 0, previous = kFailed;
  // Sums in double: exact up to 2^53 us (285 years in all), and they
  // cannot overflow.
  double sum = 0, steps = 0;
  for (std::size_t i = 0; i < t.series.size(); ++i) {
    const std::int64_t v = t.series[i];
    if (v == kFailed) {
      if (++run > s.longest_failures) {
        s.longest_failures = run;
        // i is 0-based and run includes this failure: failures at indexes 3 and 4 give 4 - 2 + 2 =
        // 4, the first one's 1-based number. Of equally long streaks the earliest stays.
        s.longest_failures_first = static_cast<std::int64_t>(i) - run + 2;
      }
      continue;
    }
    run = 0;
    sorted.push_back(v);
    sum += static_cast<double>(v);
    // Jitter skips failures: it compares each reply with the one before.
    if (previous != kFailed) {
      steps += static_cast<double>(v > previous ? v - previous : previous - v);
    }
    previous = v;
  }
  // Without replies the time fields keep their defaults, and nothing below divides by zero.
  if (sorted.empty()) return s;

  const auto n = static_cast<double>(sorted.size());
  s.mean = sum / n / 1000.0;
  double squares = 0;
  for (const std::int64_t v : sorted) {
    const double d = static_cast<double>(v) / 1000.0 - s.mean;
    squares += d * d;
  }
  s.stddev = std::sqrt(squares / n);
  if (sorted.size() > 1) {
    // n replies have n - 1 steps between them: 10, 14 and 12 ms give (4 + 2) / 2 = 3 ms.
    s.jitter = steps / (n - 1) / 1000.0;
  }

  std::sort(sorted.begin(), sorted.end());
  s.min = sorted.front();
  s.max = sorted.back();
  s.p50 = NearestRank(sorted, 50);
  s.p90 = NearestRank(sorted, 90);
  s.p99 = NearestRank(sorted, 99);
  // Equal times are neighbours after the sort, so looking at the last entry is enough.
  for (const std::int64_t v : sorted) {
    if (s.histogram.empty() || s.histogram.back().first != v) {
      s.histogram.emplace_back(v, 0);
    }
    ++s.histogram.back().second;
  }
  return s;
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
  std::snprintf(buf, sizeof buf, "%" PRId64 ".%03" PRId64, micros / 1000,
                micros % 1000);
  return buf;
}

}  // namespace report
