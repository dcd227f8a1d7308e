#ifndef FERROW_METRICS_ROUTE_H_
#define FERROW_METRICS_ROUTE_H_

#include <cstdint>
#include <string>
#include <string_view>

// What the --listen endpoint answers to a request, decided from the parsed
// request head alone: the HTTP library parses, this decides.
namespace metrics {

struct HttpRequestHead {
  std::string_view method;  // as sent: methods are case-sensitive
  std::string_view target;
  unsigned version = 11;  // 10 * major + minor
  int host_fields = 0;    // how many Host header fields
  std::string_view host;  // the value of the first one
};

// Content type of every answer that is not the page.
inline constexpr char kRouteTextType[] = "text/plain; charset=utf-8";

struct HttpRoute {
  int status = 0;     // 200, 400, 404, 405 or 505
  bool page = false;  // the metrics page; else the short text below
  // A probe of probe_target (URL-decoded), whose answer the program makes;
  // only for a server that probes.
  bool probe = false;
  std::string probe_target;
  bool head = false;       // HEAD: the head of that answer without its body
  bool close = false;      // the connection ends after the answer
  std::string_view text;   // the body when not the page
  std::string_view allow;  // an Allow header, when not empty
  // The answer's content type: for the page, that of the format the
  // Accept header chose (open_metrics: OpenMetrics rather than the
  // Prometheus text), the one decision of it, which the server hands to
  // the page's maker.
  const char* type = kRouteTextType;
  bool open_metrics = false;
  // The protobuf page, where the build writes it (then not open_metrics).
  bool protobuf = false;
};

// GET or HEAD of /metrics, in origin form or in absolute form with the
// scheme http (any host; a query is ignored), is the page. An HTTP/1.1
// request needs exactly one valid Host field (HTTP/1.0 may have none).
// accept is the request's Accept header, empty without one. With probes,
// GET or HEAD of /probe?target=HOST:PORT is a probe (other parameters,
// such as module=, are ignored; the first target counts); without a
// valid target it is a 400. Without probes, /probe is any other path.
HttpRoute RouteRequest(const HttpRequestHead& req, std::string_view accept = {},
                       bool probes = false);

// The answer to a request head that the parser refused for its version
// (head: the bytes received, from the request line on): 505 when the
// request line ends in a well-formed HTTP-version (HTTP/DIGIT.DIGIT), as
// one other than 1.0 and 1.1 is; else 400. Either ends the connection.
HttpRoute RouteBadVersion(std::string_view head);

// The time-out of one /probe: the default, or less when the scraper's
// X-Prometheus-Scrape-Timeout-Seconds (scrape_timeout, empty when not
// sent) leaves less after a margin of half a second for the answer to
// travel; never below a tenth of a second (nor above the default).
std::int64_t ProbeTimeoutNs(std::string_view scrape_timeout,
                            std::int64_t default_ns);

}  // namespace metrics

#endif  // FERROW_METRICS_ROUTE_H_
