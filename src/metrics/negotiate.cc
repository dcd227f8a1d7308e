/*
 * Decides from a request's Accept and Accept-Encoding headers which form of a page to send. Each
 * decision walks the comma-separated items and their parameters, keeps the best quality in
 * thousandths for the wanted form and for its rivals, and compares them at the end. A tie goes to
 * the wanted form, and a quality of 0 refuses it. Nothing is kept between calls.
 */
#include "metrics/negotiate.h"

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
  // "1.000" is the longest form. "0.85" adds 8 * 100 and 5 * 10, which makes 850.
  if (v[1] != '.' || v.size() > 5) return 0;
  int scale = 100;
  for (const char c : v.substr(2)) {
    if (c < '0' || c > '9') return 0;
    q += (c - '0') * scale;
    scale /= 10;
  }
  // "1.001" passes the checks above and comes to 1001.
  return q > 1000 ? 0 : q;
}

// Each item of a comma-separated header field (Accept, Accept-Encoding):
// its token, trimmed, and what follows its first ';'.
template <class F>
void ForEachItem(std::string_view list, F f) {
  while (!list.empty()) {
    // Without a comma, find gives npos and substr takes the rest as the last item.
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list.remove_prefix(comma == std::string_view::npos ? list.size()
                                                       : comma + 1);
    const std::size_t semi = item.find(';');
    f(Trim(item.substr(0, semi)),
      semi == std::string_view::npos ? "" : item.substr(semi + 1));
  }
}

// Each KEY=VALUE of an item's parameters, both trimmed.
template <class F>
void ForEachParam(std::string_view params, F f) {
  while (!params.empty()) {
    const std::size_t next = params.find(';');
    const std::string_view param = params.substr(0, next);
    params.remove_prefix(next == std::string_view::npos ? params.size()
                                                        : next + 1);
    const std::size_t eq = param.find('=');
    // A parameter without "=" is passed over.
    if (eq != std::string_view::npos) {
      f(Trim(param.substr(0, eq)), Trim(param.substr(eq + 1)));
    }
  }
}

}  // namespace

bool WantsOpenMetrics(std::string_view accept) {
  int open_metrics = 0, text = 0;
  ForEachItem(accept, [&](std::string_view type, std::string_view params) {
    // A range without q counts in full.
    int q = 1000;
    bool version_ok = true;
    ForEachParam(params, [&](std::string_view key, std::string_view value) {
      // A quoted value is the same as a bare one: version="1.0.0" matches too.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (strings::SameAsciiLetters(key, "q")) q = Quality(value);
      if (strings::SameAsciiLetters(key, "version")) {
        version_ok = value == "1.0.0";
      }
    });
    if (strings::SameAsciiLetters(type, "application/openmetrics-text")) {
      // A range of another version counts for neither side.
      if (version_ok && q > open_metrics) open_metrics = q;
    } else if (strings::SameAsciiLetters(type, "text/plain") ||
               strings::SameAsciiLetters(type, "text/*") || type == "*/*") {
      if (q > text) text = q;
    }
  });
  return open_metrics > 0 && open_metrics >= text;
}

bool WantsProtobuf(std::string_view accept) {
  int protobuf = 0, text = 0;
  ForEachItem(accept, [&](std::string_view type, std::string_view params) {
    int q = 1000;
    bool families = false, delimited = false;
    ForEachParam(params, [&](std::string_view key, std::string_view value) {
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (strings::SameAsciiLetters(key, "q")) q = Quality(value);
      if (strings::SameAsciiLetters(key, "proto")) {
        families = value == "io.prometheus.client.MetricFamily";
      }
      if (strings::SameAsciiLetters(key, "encoding")) {
        delimited = strings::SameAsciiLetters(value, "delimited");
      }
    });
    if (strings::SameAsciiLetters(type, "application/vnd.google.protobuf")) {
      // Both parameters are needed, in whatever order they came: they are judged after the loop
      // over them.
      if (families && delimited && q > protobuf) protobuf = q;
    } else if (strings::SameAsciiLetters(type,
                                         "application/openmetrics-text") ||
               strings::SameAsciiLetters(type, "text/plain") ||
               strings::SameAsciiLetters(type, "text/*") || type == "*/*") {
      // Unlike in WantsOpenMetrics, OpenMetrics is a rival here, whatever its version.
      if (q > text) text = q;
    }
  });
  return protobuf > 0 && protobuf >= text;
}

bool WantsGzip(std::string_view accept_encoding) {
  // -1: not named.
  int gzip = -1, identity = -1, any = -1;
  ForEachItem(
      accept_encoding, [&](std::string_view coding, std::string_view params) {
        int q = 1000;
        ForEachParam(params, [&](std::string_view key, std::string_view value) {
          if (strings::SameAsciiLetters(key, "q")) q = Quality(value);
        });
        // Named twice, the best counts.
        int* slot = strings::SameAsciiLetters(coding, "gzip") ||
                            strings::SameAsciiLetters(coding, "x-gzip")
                        ? &gzip
                    : strings::SameAsciiLetters(coding, "identity") ? &identity
                    : coding == "*"                                 ? &any
                                                                    : nullptr;
        // -1 lies below every quality, so that even q=0 is recorded: "gzip;q=0, *" leaves gzip at
        // 0, and the star cannot bring it back.
        if (slot != nullptr && q > *slot) *slot = q;
      });
  if (gzip < 0) gzip = any;
  if (identity < 0) identity = any;
  // "*;q=0.5, identity" gives 500 against 1000, hence no gzip; "gzip;q=0.5" alone wins over an
  // identity left at -1.
  return gzip > 0 && gzip >= identity;
}

}  // namespace metrics
