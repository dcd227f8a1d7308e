/*
 * Turns a metrics snapshot into the text page of a scrape, in one of two formats chosen from an
 * HTTP Accept header. Expose lets WantsOpenMetrics decide, and both text functions then run the
 * same Render, so families and values agree and Writer puts in what differs between the formats.
 * Writer collects the page as calls arrive: a family's header goes before its samples, and Finish
 * comes last because it moves the text out.
 */
#include "report/exposition.h"

#include <cinttypes>

#include "strings/format.h"

namespace report {
namespace {

enum class Flavour { kPrometheus, kOpenMetrics };

// Seconds from a count of 10^-digits seconds, every digit kept: no float
// ever rounds a sum of reply times.
std::string Fixed(std::int64_t units, int digits) {
  std::int64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  // The sign is kept apart because the whole part may be 0: -5 with 3 digits gives "-0.005", where
  // -5 / 1000 would lose the minus.
  const char* sign = units < 0 ? "-" : "";
  // Negated as unsigned: -units would overflow for the smallest int64.
  const std::uint64_t magnitude = units < 0
                                      ? 0 - static_cast<std::uint64_t>(units)
                                      : static_cast<std::uint64_t>(units);
  const auto s = static_cast<std::uint64_t>(scale);
  // The fraction is padded with zeros to digits places, so 1000500 with 6 digits reads "1.000500"
  // and not "1.500".
  return strings::Sprintf("%s%" PRIu64 ".%0*" PRIu64, sign, magnitude / s,
                          digits, magnitude % s);
}

// A bucket bound for "le": the shortest decimal with at least one digit
// after the point ("0.0005", "1.0"), the same in both formats so that a
// server switching formats keeps one series per bucket.
std::string Bound(std::int64_t micros) {
  // 500 starts as "0.000500" and loses two zeros; 1000000 starts as "1.000000" and stops at "1.0",
  // where the point stands before the last zero.
  std::string text = Fixed(micros, 6);
  while (text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return text;
}

// Without braces, so that the histogram can append its le label; Sample puts the braces round the
// whole.
std::string Label(const std::string& target) {
  return "target=\"" + EscapeLabelValue(target) + "\"";
}

class Writer {
 public:
  explicit Writer(Flavour flavour) : flavour_(flavour) {}

  // HELP and TYPE of a family. name is the sample name of a counter
  // (with _total) or the family name of any other type.
  void Family(const char* name, const char* type, const char* help,
              bool seconds = false) {
    std::string family = name;
    if (flavour_ == Flavour::kOpenMetrics) {
      constexpr std::string_view kTotal = "_total";
      if (std::string_view(type) == "counter") {
        // Cuts by length alone, so a counter's name must end in _total: "ferrow_probes_total"
        // gives the family "ferrow_probes".
        family.resize(family.size() - kTotal.size());
      }
      out_ += "# TYPE " + family + " " + type + "\n";
      // OpenMetrics wants the unit to end the family's name, so seconds is for names ending in
      // _seconds.
      if (seconds) out_ += "# UNIT " + family + " seconds\n";
      out_ += "# HELP " + family + " " + help + "\n";
    } else {
      out_ += "# HELP " + family + " " + help + "\n";
      out_ += "# TYPE " + family + " " + type + "\n";
    }
  }

  void Sample(const char* name, const std::string& labels,
              const std::string& value) {
    out_ += name;
    if (!labels.empty()) out_ += "{" + labels + "}";
    out_ += " " + value + "\n";
  }

  std::string Finish() {
    if (flavour_ == Flavour::kOpenMetrics) out_ += "# EOF\n";
    return std::move(out_);
  }

 private:
  Flavour flavour_;
  std::string out_;
};

std::string Count(std::int64_t n) { return strings::Sprintf("%" PRId64, n); }

std::string Render(const MetricsSnapshot& s, Flavour flavour) {
  Writer w(flavour);
  // Runs once per family rather than once per target, because both formats want a family's samples
  // together in one group.
  const auto each = [&](auto&& sample) {
    for (const auto& [target, m] : s.targets) sample(Label(target), m);
  };

  w.Family("ferrow_probes_total", "counter",
           "Probe lines read: replies and failed connections.");
  each([&](const std::string& l, const TargetMetrics& m) {
    w.Sample("ferrow_probes_total", l, Count(m.probes));
  });
  w.Family("ferrow_replies_total", "counter", "Probe lines that read a reply.");
  each([&](const std::string& l, const TargetMetrics& m) {
    w.Sample("ferrow_replies_total", l, Count(m.replies));
  });
  w.Family("ferrow_failures_total", "counter",
           "Probe lines that read a failed connection.");
  each([&](const std::string& l, const TargetMetrics& m) {
    // Derived, so that replies and failures add up to probes within a page: 10 probes with 7
    // replies give 3.
    w.Sample("ferrow_failures_total", l, Count(m.probes - m.replies));
  });

  w.Family("ferrow_reply_seconds", "histogram",
           "Handshake times of the replies, as the probe lines print them.",
           true);
  std::vector<std::string> bounds;
  bounds.reserve(s.bounds.size());
  for (const std::int64_t b : s.bounds) bounds.push_back(Bound(b));
  each([&](const std::string& l, const TargetMetrics& m) {
    // Buckets are cumulative: counts of 2, 3 and 1 are written as 2, 5 and 6.
    std::int64_t below = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      // Bounds past the end of counts add 0, so the page still has a line for each bound.
      below += i < m.counts.size() ? m.counts[i] : 0;
      w.Sample("ferrow_reply_seconds_bucket", l + ",le=\"" + bounds[i] + "\"",
               Count(below));
    }
    // Taken from replies, so it includes those above the last bound and equals the _count sample,
    // as a histogram must.
    w.Sample("ferrow_reply_seconds_bucket", l + ",le=\"+Inf\"",
             Count(m.replies));
    // Joined as one integer of microseconds: 12 s and 345678 us make 12345678, printed as
    // "12.345678".
    w.Sample("ferrow_reply_seconds_sum", l,
             Fixed(m.sum_seconds * 1'000'000 + m.sum_micros, 6));
    w.Sample("ferrow_reply_seconds_count", l, Count(m.replies));
  });

  w.Family("ferrow_reply_last_seconds", "gauge",
           "Handshake time of the latest reply.", true);
  each([&](const std::string& l, const TargetMetrics& m) {
    // A negative time gives no sample at all, as a 0 would read as an instant reply.
    if (m.last_reply_micros >= 0) {
      w.Sample("ferrow_reply_last_seconds", l, Fixed(m.last_reply_micros, 6));
    }
  });
  w.Family("ferrow_probe_last_timestamp_seconds", "gauge",
           "When the latest probe line was read, in seconds since the Unix "
           "epoch.",
           true);
  each([&](const std::string& l, const TargetMetrics& m) {
    if (m.has_probe) {
      w.Sample("ferrow_probe_last_timestamp_seconds", l,
               Fixed(m.last_probe_unix_ms, 3));
    }
  });
  w.Family("ferrow_run_done", "gauge",
           "1 once the latest run of the target reached ferrow's summary, "
           "else 0.");
  each([&](const std::string& l, const TargetMetrics& m) {
    w.Sample("ferrow_run_done", l, m.run_done ? "1" : "0");
  });

  const std::string help = "Probe lines of targets past the first " +
                           std::to_string(s.most_targets) +
                           " (or of overlong ones), counted only here.";
  w.Family("ferrow_untracked_probes_total", "counter", help.c_str());
  w.Sample("ferrow_untracked_probes_total", "", Count(s.untracked_probes));
  return w.Finish();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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
    // The first decimal counts hundreds, the next tens, then ones: "0.85" gives 800 + 50 = 850.
    q += (c - '0') * scale;
    scale /= 10;
  }
  // A leading 1 allows zeros alone after the point: "1.5" sums to 1500 and reads as 0.
  return q > 1000 ? 0 : q;
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // One pass over the input, so a backslash added here is not escaped again.
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string PrometheusText(const MetricsSnapshot& s) {
  return Render(s, Flavour::kPrometheus);
}

std::string OpenMetricsText(const MetricsSnapshot& s) {
  return Render(s, Flavour::kOpenMetrics);
}

bool WantsOpenMetrics(std::string_view accept) {
  int open_metrics = 0, text = 0;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const std::string_view range = accept.substr(0, comma);
    // npos + 1 wraps to 0, which would remove nothing and loop for ever, so the last range removes
    // the whole rest.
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
      if (SameLetters(key, "q")) q = Quality(value);
      // Has an effect on the OpenMetrics range alone; text/plain counts whatever its version.
      if (SameLetters(key, "version")) version_ok = value == "1.0.0";
    }
    if (SameLetters(type, "application/openmetrics-text")) {
      if (version_ok && q > open_metrics) open_metrics = q;
    } else if (SameLetters(type, "text/plain") || SameLetters(type, "text/*") ||
               type == "*/*") {
      if (q > text) text = q;
    }
  }
  // A tie goes to OpenMetrics; an empty header leaves both at 0 and gets the Prometheus text. With
  // q=0.5 against text/plain;q=0.4 it is 500 to 400, so OpenMetrics wins.
  return open_metrics > 0 && open_metrics >= text;
}

Exposition Expose(const MetricsSnapshot& s, std::string_view accept) {
  if (WantsOpenMetrics(accept)) {
    return {kOpenMetricsContentType, OpenMetricsText(s)};
  }
  return {kPrometheusContentType, PrometheusText(s)};
}

}  // namespace report
