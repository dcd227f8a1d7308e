#ifndef FERROW_METRICS_EXPOSITION_H_
#define FERROW_METRICS_EXPOSITION_H_

#include <string>
#include <string_view>

#include "metrics/accumulator.h"

namespace metrics {

// The Prometheus text exposition format, version 0.0.4.
std::string PrometheusText(const MetricsSnapshot& s);
// OpenMetrics 1.0, ending in "# EOF".
std::string OpenMetricsText(const MetricsSnapshot& s);

inline constexpr char kPrometheusContentType[] =
    "text/plain; version=0.0.4; charset=utf-8";
inline constexpr char kOpenMetricsContentType[] =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";

// A label value with \, " and line feeds escaped, as both formats want.
std::string EscapeLabelValue(std::string_view value);

}  // namespace metrics

#endif  // FERROW_METRICS_EXPOSITION_H_
