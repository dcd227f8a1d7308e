#ifndef FERROW_METRICS_NEGOTIATE_H_
#define FERROW_METRICS_NEGOTIATE_H_

#include <string_view>

namespace metrics {

// Whether an HTTP Accept header asks for OpenMetrics 1.0 rather than the
// Prometheus text format: a media range application/openmetrics-text
// (without a version, or version 1.0.0) with a quality above zero and not
// below the best one of text/plain, text/* and */*.
bool WantsOpenMetrics(std::string_view accept);

// Whether an Accept header asks for the protobuf page: a media range
// application/vnd.google.protobuf with proto=io.prometheus.client.MetricFamily
// and encoding=delimited, with a quality above zero and not below the best
// one of either text format (OpenMetrics of any version, text/plain,
// text/*) and */*. A range without those parameters is another protobuf.
bool WantsProtobuf(std::string_view accept);

// Whether an HTTP Accept-Encoding header (the values of all its fields,
// joined by commas) takes gzip: gzip (or x-gzip) or, when it is not
// named, * with a quality above zero, and not below the quality it gives
// identity by name or through *.
bool WantsGzip(std::string_view accept_encoding);

}  // namespace metrics

#endif  // FERROW_METRICS_NEGOTIATE_H_
