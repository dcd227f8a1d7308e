/*
 * Turns the text of command-line options into the fields of MonitorOptions. Each setter checks its
 * value before it stores anything, so a refused one leaves the options as they were, and the
 * status carries the message for the user. CheckMetricsFile stands apart: it changes nothing and
 * looks at the disk, so it belongs after the file name is set.
 */
#include "metrics/monitor_options.h"

#include <utility>

#include "flags/convert.h"
#include "platform/replace_file.h"

namespace metrics {

base::Status SetMetricsFile(MonitorOptions& o, const std::string& file) {
  if (file.empty()) {
    return base::Status::Invalid("the metrics file name is empty");
  }
  o.metrics = file;
  return {};
}

base::Status CheckMetricsFile(const MonitorOptions& o) {
  // No file asked for: nothing to check.
  if (o.metrics.empty()) return {};
  const std::string dir = platform::DirectoryOf(o.metrics);
  if (platform::IsDirectory(dir)) return {};
  return base::Status::Invalid("invalid file '" + o.metrics +
                               "' for --metrics: no such directory '" + dir +
                               "'");
}

base::Status SetWebConfig(MonitorOptions& o, const std::string& file) {
  if (file.empty()) {
    return base::Status::Invalid("the web configuration file name is empty");
  }
  o.web_config = file;
  return {};
}

base::Status SetEvery(MonitorOptions& o, const std::string& text) {
  const base::Result<std::int64_t> ns = flags::ParseDuration(text);
  // The parse is tested first, as a failed one has no value to compare.
  if (!ns.Ok() || *ns <= 0) {
    return base::Status::Invalid(
        "invalid duration '" + text +
        "' for --every: a time above zero such as 15s or 500ms");
  }
  o.every_ns = *ns;
  // Tells a given 15s from the default of the same length.
  o.every_given = true;
  return {};
}

base::Status SetBuckets(MonitorOptions& o, const std::string& text) {
  base::Result<std::vector<std::int64_t>> bounds = ParseBuckets(text);
  if (!bounds.Ok()) {
    return base::Status::Invalid("invalid buckets '" + text +
                                 "': " + bounds.Message());
  }
  o.buckets = std::move(*bounds);
  o.buckets_given = true;
  return {};
}

base::Status SetWindow(MonitorOptions& o, const std::string& text) {
  const base::Result<std::int64_t> ns = flags::ParseDuration(text);
  constexpr std::int64_t kNsPerMs = 1'000'000;
  // Whole milliseconds: the arrival times the window is measured in.
  if (!ns.Ok() || *ns % kNsPerMs != 0 || *ns < kShortestWindowMs * kNsPerMs ||
      *ns > kLongestWindowMs * kNsPerMs) {
    return base::Status::Invalid(
        "invalid duration '" + text +
        "' for --window: a time from 1s to 24h in whole milliseconds, "
        "such as 5m");
  }
  // Exact, as a remainder was refused above: 5m is 300000000000 ns and gives 300000.
  o.window_ms = *ns / kNsPerMs;
  o.window_given = true;
  return {};
}

base::Status SetListen(MonitorOptions& o, const std::string& text,
                       bool any_port) {
  // The address parser takes ports from 1: port 0 is read as 1, then put
  // back.
  const bool zero = any_port && (text == "0" || text.ends_with(":0"));
  // Only the last character changes: "[::]:0" is parsed as "[::]:1", so the host is checked as
  // usual.
  const std::string asked = zero ? text.substr(0, text.size() - 1) + "1" : text;
  base::Result<ListenAddress> a = ParseListenAddress(asked);
  if (!a.Ok()) {
    std::string why = a.Message();
    if (any_port && why.starts_with("port ")) {
      // Built from the text as typed, with 0 in the range. Without a colon rfind gives npos, and
      // npos + 1 wraps to 0, so that the whole text is the port.
      why = "port \"" + text.substr(text.rfind(':') + 1) +
            "\" is not in 0..65535";
    }
    return base::Status::Invalid("invalid address '" + text +
                                 "' for --listen: " + why);
  }
  if (zero) a->port = 0;
  o.listen_address = std::move(*a);
  o.listen = true;
  return {};
}

}  // namespace metrics
