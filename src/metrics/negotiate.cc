#include "metrics/negotiate.h"

#include "metrics/exposition.h"
#include "strings/ascii.h"

#include <cstddef>

namespace metrics {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// A quality value in thousandths: "0" to "1" with up to three decimals. A
// malformed one reads as 0, so that a range nobody can read is never
// preferred.
int Quality(std::string_view v) {
  if (v.empty() || (v[0] != '0' && v[0] != '1')) return 0;
  int q = (v[0] - '0') * 1000;
  if (v.size() == 1) return q;
  if (v[1] != '.' || v.size() > 5) return 0;
  int scale = 100;
  for (const char c : v.substr(2)) {
    if (c < '0' || c > '9') return 0;
    q += (c - '0') * scale;
    scale /= 10;
  }
  return q > 1000 ? 0 : q;
}

}  // namespace

bool WantsOpenMetrics(std::string_view accept) {
  int open_metrics = 0, text = 0;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const std::string_view range = accept.substr(0, comma);
    accept.remove_prefix(comma == std::string_view::npos ? accept.size()
                                                         : comma + 1);
    const std::size_t semi = range.find(';');
    const std::string_view type = Trim(range.substr(0, semi));
    int q = 1000;
    bool version_ok = true;
    std::string_view params =
        semi == std::string_view::npos ? "" : range.substr(semi + 1);
    while (!params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = params.substr(0, next);
      params.remove_prefix(next == std::string_view::npos ? params.size()
                                                          : next + 1);
      const std::size_t eq = param.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view key = Trim(param.substr(0, eq));
      std::string_view value = Trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (strings::SameAsciiLetters(key, "q")) q = Quality(value);
      if (strings::SameAsciiLetters(key, "version"))
        version_ok = value == "1.0.0";
    }
    if (strings::SameAsciiLetters(type, "application/openmetrics-text")) {
      if (version_ok && q > open_metrics) open_metrics = q;
    } else if (strings::SameAsciiLetters(type, "text/plain") ||
               strings::SameAsciiLetters(type, "text/*") || type == "*/*") {
      if (q > text) text = q;
    }
  }
  return open_metrics > 0 && open_metrics >= text;
}

bool WantsGzip(std::string_view accept_encoding) {
  // -1: not named.
  int gzip = -1, identity = -1, any = -1;
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    const std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding.remove_prefix(
        comma == std::string_view::npos ? accept_encoding.size() : comma + 1);
    const std::size_t semi = item.find(';');
    const std::string_view coding = Trim(item.substr(0, semi));
    int q = 1000;
    std::string_view params =
        semi == std::string_view::npos ? "" : item.substr(semi + 1);
    while (!params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = params.substr(0, next);
      params.remove_prefix(next == std::string_view::npos ? params.size()
                                                          : next + 1);
      const std::size_t eq = param.find('=');
      if (eq != std::string_view::npos &&
          strings::SameAsciiLetters(Trim(param.substr(0, eq)), "q")) {
        q = Quality(Trim(param.substr(eq + 1)));
      }
    }
    // Named twice, the best counts.
    int* slot = strings::SameAsciiLetters(coding, "gzip") ||
                        strings::SameAsciiLetters(coding, "x-gzip")
                    ? &gzip
                : strings::SameAsciiLetters(coding, "identity") ? &identity
                : coding == "*"                                 ? &any
                                                                : nullptr;
    if (slot != nullptr && q > *slot) *slot = q;
  }
  if (gzip < 0) gzip = any;
  if (identity < 0) identity = any;
  return gzip > 0 && gzip >= identity;
}

Exposition Expose(const MetricsSnapshot& s, std::string_view accept) {
  if (WantsOpenMetrics(accept)) {
    return {kOpenMetricsContentType, OpenMetricsText(s)};
  }
  return {kPrometheusContentType, PrometheusText(s)};
}

}  // namespace metrics
