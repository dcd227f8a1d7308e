#ifndef FERROW_METRICS_MONITOR_OPTIONS_H_
#define FERROW_METRICS_MONITOR_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "metrics/buckets.h"
#include "metrics/listen.h"

namespace metrics {

// What every program that exports metrics takes on its command line: the
// metrics file and how often it is rewritten, the HTTP endpoint, the
// histogram's bounds and the span of the quantiles' window. A program's
// options derive from it and its table's entries call the setters below.
struct MonitorOptions {
  std::string metrics;  // the file; empty: none
  std::int64_t every_ns = std::int64_t{15} * 1000 * 1000 * 1000;
  bool every_given = false;
  bool listen = false;
  ListenAddress listen_address;
  std::vector<std::int64_t> buckets = DefaultBuckets();
  bool buckets_given = false;
  // The span of the quantiles of the latest replies, in milliseconds.
  std::int64_t window_ms = kDefaultWindowMs;
  bool window_given = false;
  // The endpoint's TLS and users (web_gate.h); empty: plain, anyone.
  std::string web_config;
};

// --metrics FILE, --every DURATION, --buckets LIST, --window DURATION:
// each stores its value, or returns an invalid Status with the message.
base::Status SetMetricsFile(MonitorOptions& o, const std::string& file);
base::Status SetEvery(MonitorOptions& o, const std::string& text);
base::Status SetBuckets(MonitorOptions& o, const std::string& text);
base::Status SetWindow(MonitorOptions& o, const std::string& text);

// The metrics file's directory is there: checked once at the start, so that
// a mistyped one stops the program rather than every write failing. One
// that goes away later only fails the writes.
base::Status CheckMetricsFile(const MonitorOptions& o);

// --web-config FILE.
base::Status SetWebConfig(MonitorOptions& o, const std::string& file);

// --listen [HOST:]PORT; with any_port, port 0 too (the system picks a
// free one).
base::Status SetListen(MonitorOptions& o, const std::string& text,
                       bool any_port);

}  // namespace metrics

#endif  // FERROW_METRICS_MONITOR_OPTIONS_H_
