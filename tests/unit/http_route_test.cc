/*
 * Checks how a request's method, target, version and Host fields decide the HTTP answer, without
 * opening a connection. One table pins the status and derives the other fields of the route from
 * it: page, Allow header, closing and text. A second table pins the content type chosen from the
 * Accept header. A new status must therefore also be fitted into the derived checks of the first
 * test.
 */
#include "metrics/route.h"

#include <gtest/gtest.h>

#include <string>

#include "metrics/exposition.h"

namespace metrics {
namespace {

struct Case {
  const char* method;
  const char* target;
  // Major times ten plus minor: 11 is HTTP/1.1 and 9 is HTTP/0.9.
  unsigned version;
  // How many Host fields came, kept apart from the value because an empty Host is accepted in
  // HTTP/1.1 while a missing one is not.
  int host_fields;
  const char* host;
  int status;
};

// Labels a failed check with the whole request, since the cases have no names.
std::string Name(const Case& c) {
  return std::string(c.method) + " " + c.target + " HTTP/" +
         std::to_string(c.version / 10) + "." + std::to_string(c.version % 10) +
         " hosts=" + std::to_string(c.host_fields) + " [" + c.host + "]";
}

// The Host value is checked for form but need not match the target: Example.COM with Host other
// gives 200. A percent sign needs two hex digits, so a%2Fb:1 passes and a%2 does not. Paths are
// compared with case, while the scheme is not.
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
    const HttpRoute r =
        RouteRequest({c.method, c.target, c.version, c.host_fields, c.host});
    EXPECT_EQ(r.status, c.status) << Name(c);
    EXPECT_EQ(r.page, c.status == 200) << Name(c);
    // A 405 must list the methods that do work; other answers leave the field empty.
    EXPECT_EQ(r.allow, c.status == 405 ? "GET, HEAD" : "") << Name(c);
    // Methods are case-sensitive, and this flag follows the method, not the status.
    EXPECT_EQ(r.head, std::string(c.method) == "HEAD") << Name(c);
    // A request that cannot be trusted to end where it seems to ends the
    // connection; a wrong path or method does not.
    EXPECT_EQ(r.close, c.status == 400 || c.status == 505) << Name(c);
    // Answers other than the page bring their own text; for the page it stays empty.
    EXPECT_EQ(r.text.empty(), r.page) << Name(c);
  }
}

// The page's type follows the Accept header; every other answer is text.
TEST(HttpRouteTest, TypeByAccept) {
  // Hides the outer Case inside this test, as only method, target and Accept vary here.
  struct Case {
    const char* method;
    const char* target;
    const char* accept;
    const char* type;
  };
  // Without a q value a type weighs 1, so text/plain beats OpenMetrics at q=0.5.
  const Case cases[] = {
      {"GET", "/metrics", "", kPrometheusContentType},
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
    EXPECT_STREQ(r.type, c.type)
        << c.method << " " << c.target << " " << c.accept;
    // Wrapped in a string so that the characters are compared, not the pointers.
    EXPECT_EQ(r.open_metrics, r.type == std::string(kOpenMetricsContentType))
        << c.accept;
  }
}

}  // namespace
}  // namespace metrics
