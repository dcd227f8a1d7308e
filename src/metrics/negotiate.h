#ifndef FERROW_METRICS_NEGOTIATE_H_
#define FERROW_METRICS_NEGOTIATE_H_

#include <string>
#include <string_view>

#include "metrics/accumulator.h"

namespace metrics {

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

}  // namespace metrics

#endif  // FERROW_METRICS_NEGOTIATE_H_
