#include "metrics/monitor_options.h"

#include <utility>

#include "flags/convert.h"

namespace metrics {

bool SetMetricsFile(MonitorOptions& o, const std::string& file,
                    std::string& error) {
  if (file.empty()) {
    error = "the metrics file name is empty";
    return false;
  }
  o.metrics = file;
  return true;
}

bool SetWebConfig(MonitorOptions& o, const std::string& file,
                  std::string& error) {
  if (file.empty()) {
    error = "the web configuration file name is empty";
    return false;
  }
  o.web_config = file;
  return true;
}

bool SetEvery(MonitorOptions& o, const std::string& text, std::string& error) {
  std::int64_t ns = 0;
  std::string ignored;
  if (!flags::ParseDuration(text, &ns, &ignored) || ns <= 0) {
    error = "invalid duration '" + text +
            "' for --every: a time above zero such as 15s or 500ms";
    return false;
  }
  o.every_ns = ns;
  o.every_given = true;
  return true;
}

bool SetBuckets(MonitorOptions& o, const std::string& text,
                std::string& error) {
  std::string why;
  if (!ParseBuckets(text, &o.buckets, &why)) {
    error = "invalid buckets '" + text + "': " + why;
    return false;
  }
  o.buckets_given = true;
  return true;
}

bool SetWindow(MonitorOptions& o, const std::string& text, std::string& error) {
  std::int64_t ns = 0;
  std::string ignored;
  constexpr std::int64_t kNsPerMs = 1'000'000;
  // Whole milliseconds: the arrival times the window is measured in.
  if (!flags::ParseDuration(text, &ns, &ignored) || ns % kNsPerMs != 0 ||
      ns < kShortestWindowMs * kNsPerMs || ns > kLongestWindowMs * kNsPerMs) {
    error = "invalid duration '" + text +
            "' for --window: a time from 1s to 24h in whole milliseconds, "
            "such as 5m";
    return false;
  }
  o.window_ms = ns / kNsPerMs;
  o.window_given = true;
  return true;
}

bool SetListen(MonitorOptions& o, const std::string& text, bool any_port,
               std::string& error) {
  // The address parser takes ports from 1: port 0 is read as 1, then put
  // back.
  const bool zero = any_port && (text == "0" || text.ends_with(":0"));
  const std::string asked = zero ? text.substr(0, text.size() - 1) + "1" : text;
  std::string why;
  ListenAddress a;
  if (!ParseListenAddress(asked, &a, &why)) {
    if (any_port && why.starts_with("port ")) {
      why = "port \"" + text.substr(text.rfind(':') + 1) +
            "\" is not in 0..65535";
    }
    error = "invalid address '" + text + "' for --listen: " + why;
    return false;
  }
  if (zero) a.port = 0;
  o.listen_address = std::move(a);
  o.listen = true;
  return true;
}

}  // namespace metrics
