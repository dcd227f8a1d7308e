// What the endpoint answers to any request head. The input is the method,
// the target and the Host value on lines of their own, after two bytes:
// the version, and the number of Host fields and whether the server
// probes. Whatever comes in, the status is one the endpoint knows, the page
// goes only to a GET or HEAD of /metrics, a probe only to one of /probe
// with a target, and a server that probes answers everything else as one
// that does not. The Host line doubles as a scrape time-out header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metrics/route.h"

namespace {

std::string_view Line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest =
      end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// Whether the path of a target, as a client would mean it, is path.
bool Names(std::string_view t, std::string_view path) {
  const bool absolute = t.substr(0, 1) != "/";
  if (absolute) {
    const std::size_t slashes = t.find("://");
    if (slashes == std::string_view::npos) return false;
    const std::size_t path = t.find('/', slashes + 3);
    if (path == std::string_view::npos) return false;
    t = t.substr(path);
  }
  const std::size_t n = path.size();
  return t.substr(0, n) == path &&
         (t.size() == n || t[n] == '?' || (absolute && t[n] == '#'));
}

bool Printable(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  metrics::HttpRequestHead req;
  req.version = data[0];
  req.host_fields = data[1] % 4;
  const bool probes = (data[1] & 4) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  req.method = Line(rest);
  req.target = Line(rest);
  req.host = Line(rest);
  const metrics::HttpRoute r = metrics::RouteRequest(req, {}, probes);
  switch (r.status) {
    case 200:
    case 400:
    case 404:
    case 405:
    case 505:
      break;
    default:
      __builtin_trap();
  }
  const bool known = req.method == "GET" || req.method == "HEAD";
  if ((r.page || r.probe) != (r.status == 200)) __builtin_trap();
  if (r.page && (!known || !Names(req.target, "/metrics"))) __builtin_trap();
  if ((r.page || r.probe) && req.version >= 11 && req.host_fields != 1) {
    __builtin_trap();
  }
  if ((r.page || r.probe) == !r.text.empty()) __builtin_trap();
  if (r.probe) {
    if (!probes || r.page || r.status != 200 || !known ||
        !Names(req.target, "/probe") || !Printable(r.probe_target) ||
        r.probe_target.find(':') == std::string::npos) {
      __builtin_trap();
    }
  } else if (!r.probe_target.empty()) {
    __builtin_trap();
  }
  if (probes && !Names(req.target, "/probe")) {
    const metrics::HttpRoute plain = metrics::RouteRequest(req);
    if (plain.status != r.status || plain.page != r.page ||
        plain.text != r.text) {
      __builtin_trap();
    }
  }
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t timeout = metrics::ProbeTimeoutNs(req.host, kSecond);
  if (timeout < kSecond / 10 || timeout > kSecond) __builtin_trap();
  if (metrics::ProbeTimeoutNs(req.host, kSecond / 20) != kSecond / 20) {
    __builtin_trap();
  }
  if ((r.status == 405) != !r.allow.empty()) __builtin_trap();
  if (r.head != (req.method == "HEAD")) __builtin_trap();
  return 0;
}
