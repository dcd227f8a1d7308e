#include "metrics/route.h"

#include <cstddef>

#include "metrics/exposition.h"
#include "metrics/negotiate.h"

namespace metrics {
namespace {

constexpr std::string_view kPath = "/metrics";
constexpr std::string_view kAllow = "GET, HEAD";

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// unreserved and sub-delims: what a host name may hold besides %XX.
bool IsHostChar(char c) {
  return IsAlpha(c) || IsDigit(c) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool ValidName(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!IsHostChar(s[i])) {
      return false;
    }
  }
  return true;
}

bool ValidPort(std::string_view s) {
  for (const char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// host [":" port], the host a name, an IPv4 address or a bracketed IP
// literal; empty is valid (a target without an authority).
bool ValidHost(std::string_view s) {
  std::string_view port;
  if (!s.empty() && s[0] == '[') {
    const std::size_t end = s.find(']');
    if (end == std::string_view::npos || end == 1) return false;
    for (const char c : s.substr(1, end - 1)) {
      if (c != ':' && !IsHostChar(c)) return false;
    }
    const std::string_view rest = s.substr(end + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    const std::size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
      port = s.substr(colon + 1);
      s = s.substr(0, colon);
    }
    if (!ValidName(s)) return false;
  }
  return ValidPort(port);
}

bool EqualsNoCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c =
        (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

enum class Target { kBad, kMetrics, kOther };

Target Classify(std::string_view t) {
  if (!t.empty() && t[0] == '/') {
    return t.substr(0, t.find('?')) == kPath ? Target::kMetrics
                                             : Target::kOther;
  }
  // absolute-form: scheme ":" and the rest.
  const std::size_t colon = t.find(':');
  if (colon == 0 || colon == std::string_view::npos || !IsAlpha(t[0])) {
    return Target::kBad;
  }
  const std::string_view scheme = t.substr(0, colon);
  for (const char c : scheme) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
      return Target::kBad;
    }
  }
  if (!EqualsNoCase(scheme, "http")) return Target::kOther;
  std::string_view rest = t.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return Target::kBad;
  rest.remove_prefix(2);
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  // An http URI names a host; user information in it is not sent.
  if (authority.empty() || authority[0] == ':' || !ValidHost(authority)) {
    return Target::kBad;
  }
  if (end == std::string_view::npos) return Target::kOther;  // the path "/"
  const std::string_view path = rest.substr(end);
  return path.substr(0, path.find_first_of("?#")) == kPath ? Target::kMetrics
                                                           : Target::kOther;
}

HttpRoute Text(int status, std::string_view text, bool close = false) {
  HttpRoute r;
  r.status = status;
  r.text = text;
  r.close = close;
  return r;
}

HttpRoute Decide(const HttpRequestHead& req) {
  if (req.version / 10 != 1) {
    return Text(505, "Only HTTP/1.0 and HTTP/1.1.\n", true);
  }
  if (req.host_fields > 1 || (req.version >= 11 && req.host_fields == 0) ||
      (req.host_fields == 1 && !ValidHost(req.host))) {
    return Text(400, "Bad request: HTTP/1.1 needs one valid Host header.\n",
                true);
  }
  const Target target = Classify(req.target);
  const bool known = req.method == "GET" || req.method == "HEAD";
  // CONNECT and OPTIONS * have targets of their own forms.
  if (!known && (req.method == "CONNECT" ||
                 (req.method == "OPTIONS" && req.target == "*"))) {
    HttpRoute r = Text(405, "Only GET and HEAD.\n");
    r.allow = kAllow;
    return r;
  }
  switch (target) {
    case Target::kBad:
      return Text(400, "Bad request target.\n", true);
    case Target::kOther:
      return Text(404, "Not found: the metrics are at /metrics.\n");
    case Target::kMetrics:
      break;
  }
  if (!known) {
    HttpRoute r = Text(405, "Only GET and HEAD.\n");
    r.allow = kAllow;
    return r;
  }
  HttpRoute r;
  r.status = 200;
  r.page = true;
  return r;
}

}  // namespace

HttpRoute RouteRequest(const HttpRequestHead& req, std::string_view accept) {
  HttpRoute r = Decide(req);
  r.head = req.method == "HEAD";
  if (r.page) {
    r.open_metrics = WantsOpenMetrics(accept);
    r.type = r.open_metrics ? kOpenMetricsContentType : kPrometheusContentType;
  }
  return r;
}

}  // namespace metrics
