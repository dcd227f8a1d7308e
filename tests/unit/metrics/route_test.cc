/*
 * Tests the decision made for an HTTP request before anything is sent: status, kind of answer,
 * content type and whether the connection closes. Each test walks a table, passes the request's
 * parts straight to RouteRequest or ProbeTimeoutNs and checks the result, so no socket or server
 * is needed. The tests vary one side at a time: the request line and Host, the target parameter of
 * /probe, the scraper's time budget, and the Accept header. They share no state and can run in any
 * order.
 */
#include "metrics/route.h"

#include <gtest/gtest.h>

#include <string>

#include "metrics/exposition.h"

namespace metrics {
namespace {

// One request and the status it must get. The version is major times ten plus minor, so 11 is
// HTTP/1.1; host_fields counts the Host fields and host is the value. Later tests declare their
// own Case, which hides this one.
struct Case {
  const char* method;
  const char* target;
  unsigned version;
  int host_fields;
  const char* host;
  int status;
};

// Names the failing row in messages; version 9, for example, prints as HTTP/0.9.
std::string Name(const Case& c) {
  return std::string(c.method) + " " + c.target + " HTTP/" +
         std::to_string(c.version / 10) + "." + std::to_string(c.version % 10) +
         " hosts=" + std::to_string(c.host_fields) + " [" + c.host + "]";
}

// The rows also fix which check wins. The path is judged before the method, so POST to /other is
// 404, not 405. The method decides which forms of target make sense: "*" is 400 for GET but 405
// for OPTIONS, and a bare HOST:PORT is 405 for CONNECT.
TEST(HttpRouteTest, StatusByMethodTargetVersionAndHost) {
  const Case cases[] = {
      // The page, in origin and in absolute form; a query is ignored.
      {"GET", "/metrics", 11, 1, "127.0.0.1:9469", 200},
      {"HEAD", "/metrics", 11, 1, "x", 200},
      {"GET", "/metrics?name[]=ferrow_probes_total", 11, 1, "x", 200},
      {"GET", "http://127.0.0.1:9469/metrics", 11, 1, "127.0.0.1:9469", 200},
      {"GET", "HTTP://Example.COM/metrics?x", 11, 1, "other", 200},
      {"GET", "http://[::1]:9469/metrics", 11, 1, "[::1]:9469", 200},
      {"GET", "http://h/metrics#frag", 11, 1, "h", 200},
      // HTTP/1.0 may go without Host; 1.1 must have exactly one, valid.
      {"GET", "/metrics", 10, 0, "", 200},
      {"GET", "http://h/metrics", 10, 0, "", 200},
      {"GET", "/metrics", 11, 1, "", 200},  // empty is allowed
      {"GET", "/metrics", 11, 0, "", 400},
      {"GET", "http://127.0.0.1:9469/metrics", 11, 0, "", 400},
      {"GET", "/metrics", 11, 2, "x", 400},
      {"GET", "/metrics", 10, 2, "x", 400},
      {"GET", "/metrics", 11, 1, "a b", 400},
      {"GET", "/metrics", 11, 1, "x/y", 400},
      {"GET", "/metrics", 11, 1, "user@x", 400},
      {"GET", "/metrics", 11, 1, "x:80a", 400},
      {"GET", "/metrics", 11, 1, "[::1", 400},
      {"GET", "/metrics", 11, 1, "[::1]x", 400},
      {"GET", "/metrics", 11, 1, "%zz", 400},
      {"GET", "/metrics", 11, 1, "a%2", 400},
      {"GET", "/metrics", 11, 1, "a%2Fb:1", 200},
      // Versions other than 1.x.
      {"GET", "/metrics", 20, 1, "x", 505},
      {"GET", "/metrics", 9, 0, "", 505},
      // Other paths, schemes and forms.
      {"GET", "/", 11, 1, "x", 404},
      {"GET", "/metrics/", 11, 1, "x", 404},
      {"GET", "/Metrics", 11, 1, "x", 404},
      {"GET", "/metrics#x", 11, 1, "x", 404},
      {"GET", "http://h", 11, 1, "x", 404},
      {"GET", "http://h?metrics", 11, 1, "x", 404},
      {"GET", "http://h/", 11, 1, "x", 404},
      {"GET", "https://h/metrics", 11, 1, "x", 404},
      {"GET", "ftp://h/metrics", 11, 1, "x", 404},
      {"GET", "http:/metrics", 11, 1, "x", 400},
      {"GET", "http:///metrics", 11, 1, "x", 400},
      {"GET", "http://u@h/metrics", 11, 1, "x", 400},
      {"GET", "http://:80/metrics", 11, 1, "x", 400},
      {"GET", "metrics", 11, 1, "x", 400},
      {"GET", "", 11, 1, "x", 400},
      {"GET", "*", 11, 1, "x", 400},
      {"GET", "1http://h/metrics", 11, 1, "x", 400},
      // Other methods: 405 where the path is ours, 404 where it is not.
      {"POST", "/metrics", 11, 1, "x", 405},
      {"get", "/metrics", 11, 1, "x", 405},
      {"BREW", "http://h/metrics", 11, 1, "x", 405},
      {"POST", "/other", 11, 1, "x", 404},
      {"OPTIONS", "*", 11, 1, "x", 405},
      {"CONNECT", "127.0.0.1:9469", 11, 1, "x", 405},
  };
  for (const Case& c : cases) {
    // Accept and the probes switch are left at their defaults, so a 200 here can mean nothing but
    // the metrics page.
    const HttpRoute r =
        RouteRequest({c.method, c.target, c.version, c.host_fields, c.host});
    EXPECT_EQ(r.status, c.status) << Name(c);
    EXPECT_EQ(r.page, c.status == 200) << Name(c);
    // HTTP requires a 405 to list the allowed methods; other statuses must leave the field empty.
    EXPECT_EQ(r.allow, c.status == 405 ? "GET, HEAD" : "") << Name(c);
    EXPECT_EQ(r.head, std::string(c.method) == "HEAD") << Name(c);
    // A request that cannot be trusted to end where it seems to ends the
    // connection; a wrong path or method does not.
    EXPECT_EQ(r.close, c.status == 400 || c.status == 505) << Name(c);
    EXPECT_EQ(r.text.empty(), r.page) << Name(c);
  }
}

// /probe, for a server that probes: the first target parameter, decoded,
// must be HOST:PORT as ferrow prints it; without probes it is not there.
TEST(HttpRouteTest, ProbeByTargetParameter) {
  // The limit is on the host alone, without the port: 253 characters, the longest DNS name in text
  // form, pass and 254 fail.
  const std::string longest = std::string(253, 'h') + ":1";
  const std::string too_long = std::string(254, 'h') + ":1";
  // The target is a std::string because two rows are joined at run time. An empty probe_target
  // marks a row that is not a probe.
  struct Case {
    const char* method;
    std::string target;
    bool probes;
    int status;
    const char* probe_target;  // for a 200
  };
  // Names are decoded as well as values: "targe%74" is "target", as %74 is "t". The value is
  // checked after decoding, so "a%00:1" fails on its zero byte. Ports run from 1 to 65535 without
  // sign or leading zero, and brackets are for IPv6 addresses, which cannot go without them.
  const Case cases[] = {
      {"GET", "/probe?target=a.example:443", true, 200, "a.example:443"},
      {"HEAD", "/probe?target=a.example:443", true, 200, "a.example:443"},
      // As Prometheus' relabelling sends it, module first, escaped.
      {"GET", "/probe?module=tcp_connect&target=198.18.0.2%3A8080", true, 200,
       "198.18.0.2:8080"},
      {"GET", "/probe?target=%5B2001%3Adb8%3A%3A1%5D%3A443", true, 200,
       "[2001:db8::1]:443"},
      {"GET", "/probe?target=[::1]:80&x", true, 200, "[::1]:80"},
      {"GET", "/probe?targe%74=h_1:65535", true, 200, "h_1:65535"},
      {"GET", "/probe?target=a:1&target=b:2", true, 200, "a:1"},
      {"GET", "/probe?&&target=a:1", true, 200, "a:1"},
      {"GET", "http://h:9469/probe?target=a:1#frag", true, 200, "a:1"},
      {"GET", "/probe?target=" + longest, true, 200, longest.c_str()},
      // Missing, empty or not HOST:PORT.
      {"GET", "/probe", true, 400, ""},
      {"GET", "/probe?", true, 400, ""},
      {"GET", "/probe?target", true, 400, ""},
      {"GET", "/probe?target=", true, 400, ""},
      {"GET", "/probe?targets=a:1", true, 400, ""},
      {"GET", "/probe?module=tcp", true, 400, ""},
      {"GET", "/probe?target=a", true, 400, ""},
      {"GET", "/probe?target=a:", true, 400, ""},
      {"GET", "/probe?target=:1", true, 400, ""},
      {"GET", "/probe?target=a:0", true, 400, ""},
      {"GET", "/probe?target=a:08", true, 400, ""},
      {"GET", "/probe?target=a:65536", true, 400, ""},
      {"GET", "/probe?target=a:999999", true, 400, ""},
      {"GET", "/probe?target=a:+1", true, 400, ""},
      {"GET", "/probe?target=a%zz:1", true, 400, ""},
      {"GET", "/probe?target=a:1%", true, 400, ""},
      {"GET", "/probe?target=a+b:1", true, 400, ""},
      {"GET", "/probe?target=a%00:1", true, 400, ""},
      {"GET", "/probe?target=a/b:1", true, 400, ""},
      {"GET", "/probe?target=::1:80", true, 400, ""},
      {"GET", "/probe?target=[1.2.3.4]:80", true, 400, ""},
      {"GET", "/probe?target=[::1:80", true, 400, ""},
      {"GET", "/probe?target=[::g]:80", true, 400, ""},
      {"GET", "/probe?target=" + too_long, true, 400, ""},
      // Other methods and paths, and a server that does not probe.
      {"POST", "/probe?target=a:1", true, 405, ""},
      {"GET", "/probe/?target=a:1", true, 404, ""},
      {"GET", "/Probe?target=a:1", true, 404, ""},
      {"GET", "/probe#x?target=a:1", true, 404, ""},
      {"GET", "/probe?target=a:1", false, 404, ""},
      {"HEAD", "/probe", false, 404, ""},
      {"POST", "/probe?target=a:1", false, 404, ""},
      {"GET", "/metrics?target=a:1", true, 200, ""},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::string(c.method) + " " + c.target + (c.probes ? "" : " (none)");
    // Version and Host are fixed at valid values, so the status depends on method, target and the
    // probes switch alone.
    const HttpRoute r =
        RouteRequest({c.method, c.target, 11, 1, "x"}, {}, c.probes);
    EXPECT_EQ(r.status, c.status) << name;
    // The /metrics row is also a 200, but with an empty probe_target, so it must come out as the
    // page and not as a probe.
    const bool probe = c.status == 200 && *c.probe_target != '\0';
    EXPECT_EQ(r.probe, probe) << name;
    EXPECT_EQ(r.page, c.status == 200 && !probe) << name;
    EXPECT_EQ(r.probe_target, probe ? c.probe_target : "") << name;
    EXPECT_EQ(r.head, std::string(c.method) == "HEAD") << name;
    EXPECT_EQ(r.text.empty(), c.status == 200) << name;
    if (probe) {
      EXPECT_STREQ(r.type, kPrometheusContentType) << name;
    }
    // A bad parameter is a whole request: the connection goes on.
    EXPECT_FALSE(r.close) << name;
    // The rest of each request is valid, so a 400 in this table can come from nothing but the
    // target parameter.
    if (c.status == 400) {
      EXPECT_EQ(r.text, "The target parameter is missing or invalid.\n")
          << name;
    }
  }
}

// The timeout is the header's seconds less half a second, raised to at least a tenth, then cut to
// the default. So "1.2" gives 0.7 s, and "0.55" leaves 0.05 s and is raised to 0.1 s.
TEST(HttpRouteTest, ProbeTimeoutFollowsTheScrapersBudget) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  struct Case {
    const char* header;
    std::int64_t default_ns;
    std::int64_t timeout_ns;
  };
  // The cut to the default comes last: with a default of 50 ms the floor of 100 ms does not apply.
  // Digits past the ninth decimal are dropped, and a number too large to hold must end at the
  // default, not wrap round.
  const Case cases[] = {
      {"", kSecond, kSecond},
      {"10", kSecond, kSecond},  // more than the default: the default
      {"1.5", kSecond, kSecond},
      {"1.2", kSecond, 700'000'000},
      {"2.25", 10 * kSecond, 1'750'000'000},
      {"0.7", kSecond, 200'000'000},
      {"0.55", kSecond, 100'000'000},  // never below a tenth
      {"0.5", kSecond, 100'000'000},
      {"0", kSecond, 100'000'000},
      {"0.5", 50'000'000, 50'000'000},  // nor above the default
      {"1.0000000001", 2 * kSecond, 500'000'000},
      // Not a number of seconds: the default.
      {"abc", kSecond, kSecond},
      {"1.", kSecond, kSecond},
      {".5", kSecond, kSecond},
      {"-1", kSecond, kSecond},
      {"1e3", kSecond, kSecond},
      {" 1", kSecond, kSecond},
      {"1s", kSecond, kSecond},
      {"99999999999999999999", kSecond, kSecond},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProbeTimeoutNs(c.header, c.default_ns), c.timeout_ns)
        << "[" << c.header << "] " << c.default_ns;
  }
}

// The page's type follows the Accept header; every other answer is text.
TEST(HttpRouteTest, TypeByAccept) {
  struct Case {
    const char* method;
    const char* target;
    const char* accept;
    const char* type;
  };
  // Without protobuf in the build, a scraper that prefers it gets the text
  // it takes next.
  const char* const protobuf =
      ProtobufBuilt() ? kProtobufContentType : kOpenMetricsContentType;
  // A type without q weighs 1. In the long header protobuf therefore beats OpenMetrics at 0.8, and
  // plain text wins over OpenMetrics at 0.5. The last two rows are a 404 and a 405, whose text
  // ignores Accept.
  const Case cases[] = {
      {"GET", "/metrics", "", kPrometheusContentType},
      {"GET", "/metrics",
       "application/vnd.google.protobuf;proto=io.prometheus.client."
       "MetricFamily;encoding=delimited,application/openmetrics-text;"
       "version=1.0.0;q=0.8,text/plain;version=0.0.4;q=0.5",
       protobuf},
      {"GET", "/metrics", "application/openmetrics-text",
       kOpenMetricsContentType},
      {"HEAD", "/metrics", "application/openmetrics-text;version=1.0.0",
       kOpenMetricsContentType},
      {"GET", "/metrics", "application/openmetrics-text;q=0.5,text/plain",
       kPrometheusContentType},
      {"GET", "/", "application/openmetrics-text", kRouteTextType},
      {"POST", "/metrics", "application/openmetrics-text", kRouteTextType},
  };
  for (const Case& c : cases) {
    const HttpRoute r =
        RouteRequest({c.method, c.target, 11, 1, "x"}, c.accept);
    // Types are C strings, so contents are compared, not addresses.
    EXPECT_STREQ(r.type, c.type)
        << c.method << " " << c.target << " " << c.accept;
    // The flags must agree with the type, or the body chosen by them would not match its header.
    // On errors both are false.
    EXPECT_EQ(r.open_metrics, r.type == std::string(kOpenMetricsContentType))
        << c.accept;
    EXPECT_EQ(r.protobuf, r.type == std::string(kProtobufContentType))
        << c.accept;
  }
}

}  // namespace
}  // namespace metrics
