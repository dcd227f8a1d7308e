/*
 * Turns a parsed request head into a route: status, short text or kind of answer. RouteRequest has
 * Decide check the version, then Host, then target and method, and the first failure fixes the
 * answer. Classify splits the target into path and query, and for a probe ProbeTarget reads the
 * address out of that query. Only the metrics page has its format chosen by the Accept header.
 * RouteBadVersion and ProbeTimeoutNs stand apart and work on raw text. Nothing is kept between
 * calls.
 */
#include "metrics/route.h"

#include <algorithm>
#include <cstddef>

#include "inet/address.h"
#include "metrics/exposition.h"
#include "metrics/negotiate.h"

namespace metrics {
namespace {

constexpr std::string_view kPath = "/metrics";
constexpr std::string_view kProbePath = "/probe";
// A host name has at most 253 bytes.
constexpr std::size_t kLongestHost = 253;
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

// An empty name passes, which ValidHost needs for an empty Host. A "%" must have two hex digits
// after it: "a%2Db" passes, "a%2" does not.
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

// Empty passes, so "host:" is a valid Host; ValidProbeTarget has its own test for that. The range
// is not checked here.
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
    // For "[::1]:9090", end is 4, the inside is "::1" and port becomes "9090". The inside is
    // checked by its characters only, not parsed as an address.
    const std::size_t end = s.find(']');
    if (end == std::string_view::npos || end == 1) return false;
    for (const char c : s.substr(1, end - 1)) {
      if (c != ':' && !IsHostChar(c)) return false;
    }
    const std::string_view rest = s.substr(end + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    // The first colon ends the name, so an IPv6 address without brackets fails: "::1" leaves ":1"
    // as the port.
    const std::size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
      port = s.substr(colon + 1);
      s = s.substr(0, colon);
    }
    if (!ValidName(s)) return false;
  }
  return ValidPort(port);
}

// lower must already be in lower case, as only a is folded. Adding 32 maps ASCII A-Z to a-z
// whatever the locale.
bool EqualsNoCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c =
        (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// kBad is a target that cannot be parsed: a 400 that closes the connection. kOther is one that
// names nothing served here: a 404 that does not ask for closing.
enum class Target { kBad, kMetrics, kProbe, kOther };

// The match is byte for byte, without decoding: "/metrics/" and "/%6Detrics" are both kOther.
Target ByPath(std::string_view path) {
  if (path == kPath) return Target::kMetrics;
  if (path == kProbePath) return Target::kProbe;
  return Target::kOther;
}

// What the target names, and its query (without the "?") in *query.
Target Classify(std::string_view t, std::string_view* query) {
  if (!t.empty() && t[0] == '/') {
    const std::size_t mark = t.find('?');
    // *query is written only when there is a "?", so the caller must pass in an empty view.
    if (mark != std::string_view::npos) *query = t.substr(mark + 1);
    return ByPath(t.substr(0, mark));
  }
  // absolute-form: scheme ":" and the rest.
  const std::size_t colon = t.find(':');
  // An empty target has no colon, so the test stops before t[0] is read.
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
  // The fragment is cut off before the search for "?", so that a "?" inside it does not start a
  // query.
  std::string_view path = rest.substr(end);
  path = path.substr(0, path.find('#'));
  const std::size_t mark = path.find('?');
  if (mark != std::string_view::npos) *query = path.substr(mark + 1);
  return ByPath(path.substr(0, mark));
}

// c must have passed IsHex. Setting bit 0x20 turns a capital into its small letter, so "F" and "f"
// both give 15.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// A query component as a form encodes it: %XX a byte, "+" a space. False
// for a "%" without two hex digits.
bool Decode(std::string_view s, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return false;
      }
      // "%2F" becomes 2 * 16 + 15 = 47, the byte "/".
      out->push_back(
          static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out->push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return true;
}

// HOST:PORT as ferrow prints it: a name or an IPv4 address, or an IPv6
// address in brackets, and a port from 1 to 65535.
bool ValidProbeTarget(std::string_view t) {
  // The last colon, because an IPv6 address has colons of its own. "[::1]" without a port splits
  // into "[:" and "1]", which is refused as a port.
  const std::size_t colon = t.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = t.substr(0, colon);
  const std::string_view port = t.substr(colon + 1);
  // At most five digits keep number below 100000, so the int cannot overflow. Refusing a leading 0
  // rules out port 0 and second spellings such as "080".
  if (port.empty() || port.size() > 5 || port[0] == '0' || !ValidPort(port)) {
    return false;
  }
  int number = 0;
  for (const char c : port) number = number * 10 + (c - '0');
  if (number > 65535) return false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string_view inner = host.substr(1, host.size() - 2);
    return inner.find(':') != std::string_view::npos && inet::IsLiteral(inner);
  }
  if (host.empty() || host.size() > kLongestHost) return false;
  for (const char c : host) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '.' && c != '_') {
      return false;
    }
  }
  return true;
}

// The first target parameter of a query, decoded; false when there is
// none or it is no valid target.
bool ProbeTarget(std::string_view query, std::string* target) {
  std::string key;
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The pair is split before it is decoded, so an encoded "&" or "=" stays part of the value.
    // The key is decoded too ("t%61rget" matches), and a key with a broken "%" is passed over.
    if (Decode(pair.substr(0, eq), &key) && key == "target") {
      return eq != std::string_view::npos &&
             Decode(pair.substr(eq + 1), target) && ValidProbeTarget(*target);
    }
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

// The route keeps only a view of text, so callers must pass a string that outlives it, such as a
// literal.
HttpRoute Text(int status, std::string_view text, bool close = false) {
  HttpRoute r;
  r.status = status;
  r.text = text;
  r.close = close;
  return r;
}

constexpr std::string_view kOtherVersion = "Only HTTP/1.0 and HTTP/1.1.\n";

HttpRoute Decide(const HttpRequestHead& req, bool probes) {
  // The quotient is the major version: 10 and 11 give 1, 20 gives 2.
  if (req.version / 10 != 1) return Text(505, kOtherVersion, true);
  if (req.host_fields > 1 || (req.version >= 11 && req.host_fields == 0) ||
      (req.host_fields == 1 && !ValidHost(req.host))) {
    return Text(400, "Bad request: HTTP/1.1 needs one valid Host header.\n",
                true);
  }
  std::string_view query;
  Target target = Classify(req.target, &query);
  // Done before the switch, so that without probes even a POST to /probe is a 404, not a 405.
  if (target == Target::kProbe && !probes) target = Target::kOther;
  const bool known = req.method == "GET" || req.method == "HEAD";
  // CONNECT and OPTIONS * have targets of their own forms.
  if (!known && (req.method == "CONNECT" ||
                 (req.method == "OPTIONS" && req.target == "*"))) {
    // The switch would answer these otherwise: "*" has no colon and would be a 400, and "host:443"
    // would read as an unknown scheme, a 404.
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
    case Target::kProbe:
      break;
  }
  // Tested after the path, so a 405 with Allow is kept for paths that are served; a POST elsewhere
  // has already had its 404.
  if (!known) {
    HttpRoute r = Text(405, "Only GET and HEAD.\n");
    r.allow = kAllow;
    return r;
  }
  HttpRoute r;
  if (target == Target::kProbe) {
    if (!ProbeTarget(query, &r.probe_target)) {
      return Text(400, "The target parameter is missing or invalid.\n");
    }
    r.status = 200;
    r.probe = true;
    return r;
  }
  r.status = 200;
  r.page = true;
  return r;
}

}  // namespace

HttpRoute RouteRequest(const HttpRequestHead& req, std::string_view accept,
                       bool probes) {
  HttpRoute r = Decide(req, probes);
  // Set on errors as well, so a refused HEAD also gets no body.
  r.head = req.method == "HEAD";
  if (r.page) {
    // Protobuf is tried first and rules out OpenMetrics, so at most one flag is set. With neither,
    // the page is the Prometheus text.
    r.protobuf = ProtobufBuilt() && WantsProtobuf(accept);
    r.open_metrics = !r.protobuf && WantsOpenMetrics(accept);
    r.type =
        r.protobuf ? kProtobufContentType : PageContentType(r.open_metrics);
  } else if (r.probe) {
    r.type = kPrometheusContentType;
  }
  return r;
}

HttpRoute RouteBadVersion(std::string_view head) {
  const std::size_t end = head.find("\r\n");
  const std::string_view line = head.substr(0, end);
  // method SP request-target SP HTTP-version: the version is what follows
  // the last space, and the line has two.
  const std::size_t space = line.rfind(' ');
  const bool two_spaces =
      space != std::string_view::npos && space > 0 && line.find(' ') < space;
  const std::string_view v =
      two_spaces ? line.substr(space + 1) : std::string_view();
  // Without the line's CRLF the version might be cut short, so that is a 400. "GET / HTTP/2.0"
  // followed by CRLF gives v "HTTP/2.0" and a 505.
  if (end != std::string_view::npos && v.size() == 8 &&
      v.substr(0, 5) == "HTTP/" && IsDigit(v[5]) && v[6] == '.' &&
      IsDigit(v[7])) {
    return Text(505, kOtherVersion, true);
  }
  return Text(400, "Bad request.\n", true);
}

std::int64_t ProbeTimeoutNs(std::string_view scrape_timeout,
                            std::int64_t default_ns) {
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  constexpr std::int64_t kMargin = kNsPerSecond / 2;
  constexpr std::int64_t kShortest = kNsPerSecond / 10;
  constexpr std::int64_t kLongestSeconds = 1'000'000;
  // Seconds as Prometheus writes them ("10", "2.5"); anything else, or an
  // absurd figure, leaves the default.
  std::int64_t ns = 0;
  std::size_t i = 0;
  // ns counts whole seconds here. The limit is tested at each digit, so neither this loop nor the
  // multiplication below can overflow.
  for (; i < scrape_timeout.size() && IsDigit(scrape_timeout[i]); ++i) {
    ns = ns * 10 + (scrape_timeout[i] - '0');
    if (ns > kLongestSeconds) return default_ns;
  }
  if (i == 0) return default_ns;
  ns *= kNsPerSecond;
  if (i < scrape_timeout.size() && scrape_timeout[i] == '.') {
    std::int64_t scale = kNsPerSecond;
    const std::size_t dot = i++;
    for (; i < scrape_timeout.size() && IsDigit(scrape_timeout[i]); ++i) {
      // For "2.5", scale falls to 100,000,000 and 5 of it are added. From the tenth decimal on
      // scale is 0, so further digits are accepted but add nothing.
      scale /= 10;
      ns += (scrape_timeout[i] - '0') * scale;
    }
    if (i == dot + 1) return default_ns;
  }
  if (i != scrape_timeout.size()) return default_ns;
  // "10" gives 9.5 s; "0.3" gives -0.2 s, raised to 0.1 s. The minimum is taken last, so a default
  // below 0.1 s still holds.
  return std::min(default_ns, std::max(ns - kMargin, kShortest));
}

}  // namespace metrics
