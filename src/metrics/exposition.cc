#include "metrics/exposition.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace metrics {
namespace {

enum class Flavour { kPrometheus, kOpenMetrics };

// Every number is appended in place: a scrape renders the whole page, so
// it makes no string per sample.
// (By length, not as a range: g++ 12 for MinGW sees an overlap that
// cannot be in the range form once it is inlined.)
void AppendCount(std::string& out, std::int64_t n) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, static_cast<std::size_t>(r.ptr - digits));
}

// Seconds from a count of 10^-digits seconds, every digit kept: no float
// ever rounds a sum of reply times.
void AppendFixed(std::string& out, std::int64_t units, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  if (units < 0) out += '-';
  const std::uint64_t magnitude = units < 0
                                      ? 0 - static_cast<std::uint64_t>(units)
                                      : static_cast<std::uint64_t>(units);
  char text[24];
  auto r = std::to_chars(text, text + sizeof text, magnitude / scale);
  out.append(text, r.ptr);
  out += '.';
  r = std::to_chars(text, text + sizeof text, magnitude % scale);
  const auto written = static_cast<int>(r.ptr - text);
  if (written < digits)
    out.append(static_cast<std::size_t>(digits - written), '0');
  out.append(text, r.ptr);
}

// A bucket bound for "le": the shortest decimal with at least one digit
// after the point ("0.0005", "1.0"), the same in both formats so that a
// server switching formats keeps one series per bucket.
std::string Bound(std::int64_t micros) {
  std::string text;
  AppendFixed(text, micros, 6);
  while (text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return text;
}

// A span of milliseconds in seconds, as "300 s" or "1.5 s".
std::string Span(std::int64_t ms) {
  std::string text;
  AppendFixed(text, ms, 3);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + " s";
}

std::string Label(const std::string& target, const TargetMetrics& m) {
  return "target=\"" + EscapeLabelValue(target) + "\"" + m.labels;
}

class Writer {
 public:
  // Writes into buffer's memory, reserved for the page's size at most so
  // that it never grows (growing would hold the old and the new copy).
  Writer(Flavour flavour, std::string buffer, std::size_t most)
      : flavour_(flavour), out_(std::move(buffer)) {
    out_.clear();
    out_.reserve(most);
  }

  // HELP and TYPE of a family. name is the sample name of a counter
  // (with _total) or the family name of any other type.
  void Family(std::string_view name, std::string_view type,
              std::string_view help, bool seconds = false) {
    std::string_view family = name;
    if (flavour_ == Flavour::kOpenMetrics) {
      constexpr std::string_view kTotal = "_total";
      if (type == "counter") family.remove_suffix(kTotal.size());
      Line("# TYPE ", family, type);
      if (seconds) Line("# UNIT ", family, "seconds");
      Line("# HELP ", family, help);
    } else {
      Line("# HELP ", family, help);
      Line("# TYPE ", family, type);
    }
  }

  // A sample's name and labels, up to the space before its value. extra,
  // when not empty, is one more label after the others: a bucket's "le",
  // a quantile's "quantile".
  std::string& Begin(std::string_view name, std::string_view labels,
                     std::string_view extra = {},
                     std::string_view extra_value = {}) {
    out_ += name;
    if (!labels.empty()) {
      out_ += '{';
      out_ += labels;
      if (!extra.empty()) {
        out_ += ',';
        out_ += extra;
        out_ += "=\"";
        out_ += extra_value;
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    return out_;
  }

  void Count(std::string_view name, std::string_view labels, std::int64_t n,
             std::string_view le = {}) {
    AppendCount(Begin(name, labels, le.empty() ? "" : "le", le), n);
    out_ += '\n';
  }

  // A count with one more label after the target's: a failure's reason.
  void Count(std::string_view name, std::string_view labels, std::int64_t n,
             std::string_view extra, std::string_view extra_value) {
    AppendCount(Begin(name, labels, extra, extra_value), n);
    out_ += '\n';
  }

  void Fixed(std::string_view name, std::string_view labels, std::int64_t units,
             int digits, std::string_view extra = {},
             std::string_view extra_value = {}) {
    AppendFixed(Begin(name, labels, extra, extra_value), units, digits);
    out_ += '\n';
  }

  void Append(std::string_view lines) { out_ += lines; }

  std::string Finish() {
    if (flavour_ == Flavour::kOpenMetrics) out_ += "# EOF\n";
    return std::move(out_);
  }

 private:
  void Line(std::string_view head, std::string_view family,
            std::string_view rest) {
    out_ += head;
    out_ += family;
    out_ += ' ';
    out_ += rest;
    out_ += '\n';
  }

  Flavour flavour_;
  std::string out_;
};

// The helps that differ: ferrow-stats counts the lines it reads, an
// exporter the probes it makes.
struct Helps {
  const char* probes;
  const char* replies;
  const char* failures;
  const char* reply;
  const char* window;
  const char* last_probe;
};
constexpr Helps kLineHelps = {
    "Probe lines read: replies and failed connections.",
    "Probe lines that read a reply.",
    "Probe lines that read a failed connection.",
    "Handshake times of the replies, as the probe lines print them.",
    "Nearest-rank percentiles of the replies read in the last ",
    "When the latest probe line was read, in seconds since the Unix epoch.",
};
constexpr Helps kProbeHelps = {
    "Probes made: replies and failed connections.",
    "Probes that got a reply.",
    "Probes that failed, by reason.",
    "Handshake times of the replies.",
    "Nearest-rank percentiles of the replies in the last ",
    "When the latest probe started, in seconds since the Unix epoch.",
};

// The most a line of a target's series takes besides its labels: the
// longest name with "le" and the widest bound, the braces, and the widest
// figure with its sign.
constexpr std::size_t kMostLineBytes =
    std::string_view(
        "ferrow_reply_seconds_bucket,le=\"999999999.999999\"{} "
        "-9223372036854.775807\n")
        .size();
// The families' comments, and the untracked count.
constexpr std::size_t kMostFamilyBytes = 8192;

std::string Render(const MetricsSnapshot& s, Flavour flavour,
                   const PageStyle& style, std::string buffer) {
  const Helps& helps = style.exporter ? kProbeHelps : kLineHelps;
  // Each target's labels once, for all its samples.
  std::vector<std::string> labels;
  labels.reserve(s.targets.size());
  for (const auto& [name, m] : s.targets) labels.push_back(Label(name, m));
  const std::string trailer =
      style.trailer ? style.trailer(flavour == Flavour::kOpenMetrics) : "";
  const std::size_t lines = SeriesPerTarget(s.bounds.size(), style);
  std::size_t most = kMostFamilyBytes + trailer.size();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    most += lines * (kMostLineBytes + labels[i].size()) +
            s.targets[i].second.address.size();
  }
  Writer w(flavour, std::move(buffer), most);
  const auto each = [&](auto&& sample) {
    std::size_t i = 0;
    for (const auto& entry : s.targets) sample(labels[i++], entry.second);
  };

  w.Family("ferrow_probes_total", "counter", helps.probes);
  each([&](const std::string& l, const TargetMetrics& m) {
    w.Count("ferrow_probes_total", l, m.probes);
  });
  w.Family("ferrow_replies_total", "counter", helps.replies);
  each([&](const std::string& l, const TargetMetrics& m) {
    w.Count("ferrow_replies_total", l, m.replies);
  });
  w.Family("ferrow_failures_total", "counter", helps.failures);
  each([&](const std::string& l, const TargetMetrics& m) {
    if (!style.exporter) {
      w.Count("ferrow_failures_total", l, m.probes - m.replies);
      return;
    }
    for (std::size_t r = 0; r < kReasonCount; ++r) {
      w.Count("ferrow_failures_total", l, m.failures[r], "reason", kReasons[r]);
    }
  });

  w.Family("ferrow_reply_seconds", "histogram", helps.reply, true);
  std::vector<std::string> bounds;
  bounds.reserve(s.bounds.size());
  for (const std::int64_t b : s.bounds) bounds.push_back(Bound(b));
  each([&](const std::string& l, const TargetMetrics& m) {
    std::int64_t below = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      below += i < m.counts.size() ? m.counts[i] : 0;
      w.Count("ferrow_reply_seconds_bucket", l, below, bounds[i]);
    }
    w.Count("ferrow_reply_seconds_bucket", l, m.replies, "+Inf");
    w.Fixed("ferrow_reply_seconds_sum", l,
            m.sum_seconds * 1'000'000 + m.sum_micros, 6);
    w.Count("ferrow_reply_seconds_count", l, m.replies);
  });

  // Quantiles alone: a _sum and _count of the window would go down as
  // replies leave it, and both formats take those of a summary as counters.
  // A target without replies in the window has no samples rather than NaN,
  // so that sums, averages and alert rules over targets see only figures.
  w.Family("ferrow_reply_window_seconds", "summary",
           helps.window + Span(s.window_ms) +
               ", exactly as ferrow-stats' summary "
               "computes them.",
           true);
  each([&](const std::string& l, const TargetMetrics& m) {
    if (m.window_replies == 0) return;
    w.Fixed("ferrow_reply_window_seconds", l, m.window_p50, 6, "quantile",
            "0.5");
    w.Fixed("ferrow_reply_window_seconds", l, m.window_p90, 6, "quantile",
            "0.9");
    w.Fixed("ferrow_reply_window_seconds", l, m.window_p99, 6, "quantile",
            "0.99");
  });

  w.Family("ferrow_reply_last_seconds", "gauge",
           "Handshake time of the latest reply.", true);
  each([&](const std::string& l, const TargetMetrics& m) {
    if (m.last_reply_micros >= 0) {
      w.Fixed("ferrow_reply_last_seconds", l, m.last_reply_micros, 6);
    }
  });
  w.Family("ferrow_probe_last_timestamp_seconds", "gauge", helps.last_probe,
           true);
  each([&](const std::string& l, const TargetMetrics& m) {
    if (m.probes > 0) {
      w.Fixed("ferrow_probe_last_timestamp_seconds", l, m.last_probe_unix_ms,
              3);
    }
  });
  if (style.exporter) {
    w.Family("ferrow_target_address_info", "gauge",
             "The address each target is probed at: its own, or the latest "
             "its name was found at.");
    each([&](const std::string& l, const TargetMetrics& m) {
      if (!m.address.empty()) {
        w.Count("ferrow_target_address_info", l, 1, "address", m.address);
      }
    });
    w.Family("ferrow_lookup_failures_total", "counter",
             "Lookups of the target's name that failed or took too long; "
             "no probe.");
    each([&](const std::string& l, const TargetMetrics& m) {
      if (m.named) {
        w.Count("ferrow_lookup_failures_total", l, m.lookup_failures);
      }
    });
    w.Family("ferrow_lookup_duration_seconds", "gauge",
             "How long the latest lookup of the target's name took.", true);
    each([&](const std::string& l, const TargetMetrics& m) {
      if (m.named && m.lookup_ns >= 0) {
        w.Fixed("ferrow_lookup_duration_seconds", l, m.lookup_ns / 1000, 6);
      }
    });
    w.Family("ferrow_syn_retransmits_total", "counter",
             "SYNs the probes sent again, in replies and failures alike; a "
             "reply after one carries the span from the first SYN.");
    each([&](const std::string& l, const TargetMetrics& m) {
      w.Count("ferrow_syn_retransmits_total", l, m.syn_retransmits);
    });
    w.Append(trailer);
    return w.Finish();
  }
  w.Family("ferrow_run_done", "gauge",
           "1 once the latest run of the target reached ferrow's summary, "
           "else 0.");
  each([&](const std::string& l, const TargetMetrics& m) {
    w.Count("ferrow_run_done", l, m.run_done ? 1 : 0);
  });

  const std::string help =
      "Probe lines of targets past the first " +
      std::to_string(s.most_targets) + " or past " +
      std::to_string(s.most_name_bytes) +
      " bytes of target labels (or of overlong ones), counted only here.";
  w.Family("ferrow_untracked_probes_total", "counter", help);
  w.Count("ferrow_untracked_probes_total", "", s.untracked_probes);
  w.Append(trailer);
  return w.Finish();
}

}  // namespace

std::size_t SeriesPerTarget(std::size_t bounds, const PageStyle& style) {
  // The failures (one, or one per reason), a bucket per bound and +Inf,
  // and ten more (nine without run_done); an exporter's address, lookups
  // and SYNs sent again besides.
  return bounds + (style.exporter ? 20 : 12);
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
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

std::string ProbeText(bool success, std::int64_t duration_ns) {
  std::string out =
      "# HELP probe_success Whether the TCP handshake succeeded.\n"
      "# TYPE probe_success gauge\n"
      "probe_success ";
  out += success ? "1\n" : "0\n";
  out +=
      "# HELP probe_duration_seconds How long the probe took, in seconds.\n"
      "# TYPE probe_duration_seconds gauge\n"
      "probe_duration_seconds ";
  // To the nearest microsecond; a clock stepped back is no negative span.
  const std::int64_t micros =
      duration_ns <= 0 ? 0 : duration_ns / 1000 + (duration_ns % 1000 >= 500);
  AppendFixed(out, micros, 6);
  out += '\n';
  return out;
}

std::string PrometheusText(const MetricsSnapshot& s, const PageStyle& style,
                           std::string buffer) {
  return Render(s, Flavour::kPrometheus, style, std::move(buffer));
}

std::string OpenMetricsText(const MetricsSnapshot& s, const PageStyle& style,
                            std::string buffer) {
  return Render(s, Flavour::kOpenMetrics, style, std::move(buffer));
}

}  // namespace metrics
