#include "report/json.h"

#include <cinttypes>

#include "strings/format.h"

namespace report {

std::string SummaryJson(const Summary& s) {
  const bool times = s.replies > 0;
  const auto ms = [&](std::int64_t micros) {
    return times ? Millis(micros) : std::string("null");
  };
  const auto real = [](bool valid, double v) {
    return valid ? strings::Sprintf("%.3f", v) : std::string("null");
  };
  return strings::Sprintf("{\"probes\":%" PRId64 ",\"replies\":%" PRId64
                          ",\"loss_percent\":%.2f,",
                          s.probes, s.replies, s.loss_percent) +
         "\"min_ms\":" + ms(s.min) + ",\"p50_ms\":" + ms(s.p50) +
         ",\"p90_ms\":" + ms(s.p90) + ",\"p99_ms\":" + ms(s.p99) +
         ",\"max_ms\":" + ms(s.max) + ",\"mean_ms\":" + real(times, s.mean) +
         ",\"stddev_ms\":" + real(times, s.stddev) +
         ",\"jitter_ms\":" + real(s.replies > 1, s.jitter) +
         strings::Sprintf(",\"longest_failure_run\":%" PRId64
                          ",\"longest_failure_run_first\":%" PRId64
                          ",\"other_lines\":%" PRId64 ",\"ended\":\"%s\"}\n",
                          s.longest_failures, s.longest_failures_first,
                          s.foreign, EndingWord(s.ending));
}

}  // namespace report
