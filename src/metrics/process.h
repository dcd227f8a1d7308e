#ifndef FERROW_METRICS_PROCESS_H_
#define FERROW_METRICS_PROCESS_H_

#include <string>

#include "platform/process_stats.h"

namespace metrics {

// The process families every Prometheus client library serves, under its
// names, types and helps, in the format asked for (open_metrics): whole
// lines for the end of a page, before OpenMetrics' "# EOF". A figure left
// unset leaves its family out.
std::string ProcessText(const platform::ProcessStats& stats, bool open_metrics);

}  // namespace metrics

#endif  // FERROW_METRICS_PROCESS_H_
