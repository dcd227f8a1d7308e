// What the endpoint answers to any request head. The input is the method,
// the target and the Host value on lines of their own, after two bytes:
// the version and the number of Host fields. Whatever comes in, the status
// is one the endpoint knows, and the page goes only to a GET or HEAD of
// /metrics.
#include <cstddef>
#include <cstdint>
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

// The path of a target as a client would mean it, for the check.
bool NamesMetrics(std::string_view t) {
  const bool absolute = t.substr(0, 1) != "/";
  if (absolute) {
    const std::size_t slashes = t.find("://");
    if (slashes == std::string_view::npos) return false;
    const std::size_t path = t.find('/', slashes + 3);
    if (path == std::string_view::npos) return false;
    t = t.substr(path);
  }
  return t.substr(0, 8) == "/metrics" &&
         (t.size() == 8 || t[8] == '?' || (absolute && t[8] == '#'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  metrics::HttpRequestHead req;
  req.version = data[0];
  req.host_fields = data[1] % 4;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  req.method = Line(rest);
  req.target = Line(rest);
  req.host = Line(rest);
  const metrics::HttpRoute r = metrics::RouteRequest(req);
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
  if (r.page != (r.status == 200)) __builtin_trap();
  if (r.page && (!known || !NamesMetrics(req.target))) __builtin_trap();
  if (r.page && req.version >= 11 && req.host_fields != 1) __builtin_trap();
  if (r.page == !r.text.empty()) __builtin_trap();
  if ((r.status == 405) != !r.allow.empty()) __builtin_trap();
  if (r.head != (req.method == "HEAD")) __builtin_trap();
  return 0;
}
