#ifndef FERROW_REPORT_EXPOSITION_H_
#define FERROW_REPORT_EXPOSITION_H_

#include <string>
#include <string_view>

#include "report/metrics.h"

namespace report {

// The Prometheus text exposition format, version 0.0.4.
std::string PrometheusText(const MetricsSnapshot& s);
// OpenMetrics 1.0, ending in "# EOF".
std::string OpenMetricsText(const MetricsSnapshot& s);

inline constexpr char kPrometheusContentType[] =
    "text/plain; version=0.0.4; charset=utf-8";
inline constexpr char kOpenMetricsContentType[] =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";

// Whether an HTTP Accept header asks for OpenMetrics 1.0 rather than the
// Prometheus text format: a media range application/openmetrics-text
// (without a version, or version 1.0.0) with a quality above zero and not
// below the best one of text/plain, text/* and */*.
bool WantsOpenMetrics(std::string_view accept);

// The page for a scrape: its content type and body.
struct Exposition {
  const char* content_type;
  std::string body;
};
Exposition Expose(const MetricsSnapshot& s, std::string_view accept);

// A label value with \, " and line feeds escaped, as both formats want.
std::string EscapeLabelValue(std::string_view value);

}  // namespace report

#endif  // FERROW_REPORT_EXPOSITION_H_
