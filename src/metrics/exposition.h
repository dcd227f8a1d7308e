#ifndef FERROW_METRICS_EXPOSITION_H_
#define FERROW_METRICS_EXPOSITION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "metrics/accumulator.h"

namespace metrics {

// What a page holds besides the targets' series. The default is
// ferrow-stats' page. An exporter's page labels the failures by reason,
// every reason's series there from the start, and has neither
// ferrow_run_done nor ferrow_untracked_probes_total (it tracks its own
// targets). The trailer, when set, gives the program's own families in
// the format asked for (open_metrics), whole lines, put after the
// targets' (before "# EOF"); it may throw std::bad_alloc.
struct PageStyle {
  bool exporter = false;
  std::function<std::string(bool open_metrics)> trailer;
};

// The Prometheus text exposition format, version 0.0.4.
// OpenMetrics 1.0, ending in "# EOF".
// Each page is written into buffer's memory, its text dropped: a program
// that renders often hands in the memory of a page no reader holds any
// more rather than asking for more. The page never grows as it is
// written, so that no moment holds two copies of it.
std::string PrometheusText(const MetricsSnapshot& s,
                           const PageStyle& style = {},
                           std::string buffer = {});
std::string OpenMetricsText(const MetricsSnapshot& s,
                            const PageStyle& style = {},
                            std::string buffer = {});

// The most series a target has on a page of this style whose histogram has
// bounds bucket bounds: its quantiles and latest figures included.
std::size_t SeriesPerTarget(std::size_t bounds, const PageStyle& style);

// The answer to one /probe, in the Prometheus text format: whether the
// handshake succeeded and how long the probe took (to the microsecond),
// under the names the scrapers of single probes know.
std::string ProbeText(bool success, std::int64_t duration_ns);

inline constexpr char kPrometheusContentType[] =
    "text/plain; version=0.0.4; charset=utf-8";
inline constexpr char kOpenMetricsContentType[] =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";

// A label value with \, " and line feeds escaped, as both formats want.
std::string EscapeLabelValue(std::string_view value);

}  // namespace metrics

#endif  // FERROW_METRICS_EXPOSITION_H_
