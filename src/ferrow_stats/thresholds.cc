/*
 * Checks a summary against the limits that are set and words a message for each one exceeded, loss
 * first and then the percentiles; a value equal to its limit passes.
 */
#include "ferrow_stats/thresholds.h"

#include "strings/format.h"

namespace ferrow_stats {

std::vector<std::string> Crossed(const Summary& s, const Thresholds& t) {
  std::vector<std::string> out;
  if (s.probes == 0) return out;
  // In products of the counts, not in the rounded percentage: 1 of 20 is
  // exactly 5 %, not over it.
  if (t.max_loss_percent >= 0 &&
      static_cast<double>(s.probes - s.replies) * 100.0 >
          t.max_loss_percent * static_cast<double>(s.probes)) {
    // With two decimals, a loss of 5.001% over a limit of 5 reads "loss 5.00% is over --max-loss
    // 5%".
    out.push_back(strings::Sprintf("loss %.2f%% is over --max-loss %g%%",
                                   s.loss_percent, t.max_loss_percent));
  }
  const struct {
    const char* name;
    std::int64_t value, limit;
  } percentiles[] = {
      {"p50", s.p50, t.max_p50_us},
      {"p90", s.p90, t.max_p90_us},
      {"p99", s.p99, t.max_p99_us},
  };
  for (const auto& p : percentiles) {
    // Zero is a real limit, which a percentile above zero crosses; only a negative one is skipped.
    if (p.limit < 0) continue;
    const std::string limit =
        std::string("--max-") + p.name + " " + Millis(p.limit) + " ms";
    if (s.replies == 0) {
      out.push_back(std::string("no replies, so no ") + p.name + " within " +
                    limit);
    } else if (p.value > p.limit) {
      out.push_back(std::string(p.name) + " " + Millis(p.value) +
                    " ms is over " + limit);
    }
  }
  return out;
}

}  // namespace ferrow_stats
