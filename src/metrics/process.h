#ifndef FERROW_METRICS_PROCESS_H_
#define FERROW_METRICS_PROCESS_H_

#include <string>

#include "metrics/exposition.h"
#include "platform/process_stats.h"

namespace metrics {

// The process families every Prometheus client library serves, under its
// names, types and helps, in the format asked for: whole lines (or
// messages) for the end of a page, before OpenMetrics' "# EOF". A figure
// left unset leaves its family out.
std::string ProcessText(const platform::ProcessStats& stats, PageFormat format);
inline std::string ProcessText(const platform::ProcessStats& stats,
                               bool open_metrics) {
  return ProcessText(
      stats, open_metrics ? PageFormat::kOpenMetrics : PageFormat::kPrometheus);
}

}  // namespace metrics

#endif  // FERROW_METRICS_PROCESS_H_
