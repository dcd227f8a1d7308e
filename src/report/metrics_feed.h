#ifndef FERROW_REPORT_METRICS_FEED_H_
#define FERROW_REPORT_METRICS_FEED_H_

#include <cstdint>

#include "metrics/shared.h"
#include "report/line.h"
#include "report/scanner.h"
#include "report/tally.h"

namespace report {

// Feeds the metrics from the lines as a scanner adds them to its tally:
// each probe line with its target, reply time and arrival time, and
// ferrow's summary as the end of the run it closes.
class MetricsFeed final : public LineObserver {
 public:
  // metrics must outlive the feed.
  explicit MetricsFeed(metrics::SharedMetrics& metrics) : metrics_(metrics) {}

  void Added(const Line& line, const Tally& tally,
             std::int64_t now_unix_ms) override;

 private:
  metrics::SharedMetrics& metrics_;
};

}  // namespace report

#endif  // FERROW_REPORT_METRICS_FEED_H_
