#include "metrics/exposition.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "metrics/proto_page.h"

namespace metrics {
namespace {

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

// The most a line of a target's series takes besides its labels: the
// longest name with "le" and the widest bound, the braces, and the widest
// figure with its sign.
constexpr std::size_t kMostLineBytes =
    std::string_view(
        "ferrow_reply_seconds_bucket,le=\"999999999.999999\"{} "
        "-9223372036854.775807\n")
        .size();
// The families' comments besides the helps a PageSpec gives, and the
// untracked count.
constexpr std::size_t kMostFamilyBytes = 8192;

std::string Render(const MetricsSnapshot& s, PageFormat format,
                   const PageSpec& spec, std::string buffer) {
  const bool protobuf = format == PageFormat::kProtobuf;
  const FamilyHelps& helps = spec.helps;
  // Each target's labels once, for all its samples.
  std::vector<std::string> labels;
  labels.reserve(s.targets.size());
  for (const auto& [name, m] : s.targets) labels.push_back(Label(name, m));
  const std::string trailer = spec.trailer ? spec.trailer(format) : "";
  const std::size_t lines = SeriesPerTarget(s.bounds.size(), spec);
  std::size_t most = kMostFamilyBytes + trailer.size() + helps.probes.size() +
                     helps.replies.size() + helps.failures.size() +
                     helps.reply.size() + helps.window.size() +
                     helps.last_probe.size();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    most += lines * (kMostLineBytes + labels[i].size()) +
            s.targets[i].second.address.size();
  }
  // The protobuf page takes a quarter of the text's room at most (see the
  // size test); reserving all of it would waste the rest for each page.
  PageWriter w(format, std::move(buffer), protobuf ? most / 4 : most);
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
  const std::size_t reasons = std::min(spec.reasons.size(), kReasonCount);
  each([&](const std::string& l, const TargetMetrics& m) {
    if (reasons == 0) {
      w.Count("ferrow_failures_total", l, m.probes - m.replies);
      return;
    }
    for (std::size_t r = 0; r < reasons; ++r) {
      w.Count("ferrow_failures_total", l, m.failures[r], spec.reason_label,
              spec.reasons[r]);
    }
  });

  w.Family("ferrow_reply_seconds", "histogram", helps.reply, true);
  std::vector<std::string> bounds;
  bounds.reserve(s.bounds.size());
  for (const std::int64_t b : s.bounds) bounds.push_back(Bound(b));
  each([&](const std::string& l, const TargetMetrics& m) {
    if (protobuf) {
      w.Native(l, m.native, m.replies,
               static_cast<double>(m.sum_seconds) +
                   static_cast<double>(m.sum_micros) / 1e6);
      return;
    }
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
  // In protobuf a summary always has a _sum and a _count: there the
  // quantiles are a gauge with the same series.
  w.Family("ferrow_reply_window_seconds", protobuf ? "gauge" : "summary",
           std::string(helps.window) + Span(s.window_ms) +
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
  if (spec.addresses) {
    w.Family("ferrow_target_address_info", "gauge",
             "The address each target is probed at: its own, or the latest "
             "its name was found at.");
    each([&](const std::string& l, const TargetMetrics& m) {
      if (!m.address.empty()) {
        w.Count("ferrow_target_address_info", l, 1, "address", m.address);
      }
    });
  }
  if (spec.lookups) {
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
  }
  if (spec.syn_retransmits) {
    w.Family("ferrow_syn_retransmits_total", "counter",
             "SYNs the probes sent again, in replies and failures alike; a "
             "reply after one carries the span from the first SYN.");
    each([&](const std::string& l, const TargetMetrics& m) {
      w.Count("ferrow_syn_retransmits_total", l, m.syn_retransmits);
    });
  }
  if (spec.run_done) {
    w.Family("ferrow_run_done", "gauge",
             "1 once the latest run of the target reached ferrow's summary, "
             "else 0.");
    each([&](const std::string& l, const TargetMetrics& m) {
      w.Count("ferrow_run_done", l, m.run_done ? 1 : 0);
    });
  }
  if (spec.untracked) {
    const std::string help =
        "Probe lines of targets past the first " +
        std::to_string(s.most_targets) + " or past " +
        std::to_string(s.most_name_bytes) +
        " bytes of target labels (or of overlong ones), counted only here.";
    w.Family("ferrow_untracked_probes_total", "counter", help);
    w.Count("ferrow_untracked_probes_total", "", s.untracked_probes);
  }
  w.Append(trailer);
  return w.Finish();
}

}  // namespace

std::size_t SeriesPerTarget(std::size_t bounds, const PageSpec& spec) {
  // The failures (one, or one per reason), a bucket per bound and +Inf,
  // the histogram's sum and count, the probes and replies, three
  // quantiles and the two latest figures; those of the families some
  // pages have besides (the lookups two).
  const std::size_t failures =
      std::max<std::size_t>(1, std::min(spec.reasons.size(), kReasonCount));
  return failures + bounds + 1 + 2 + 2 + 3 + 2 + (spec.addresses ? 1 : 0) +
         (spec.lookups ? 2 : 0) + (spec.syn_retransmits ? 1 : 0) +
         (spec.run_done ? 1 : 0);
}

PageWriter::PageWriter(PageFormat format, std::string buffer, std::size_t most)
    : format_(format),
      open_metrics_(format == PageFormat::kOpenMetrics),
      out_(std::move(buffer)),
      proto_(format == PageFormat::kProtobuf ? ProtoPage::Make() : nullptr) {
  out_.clear();
  out_.reserve(most);
}

PageWriter::~PageWriter() = default;

void PageWriter::Family(std::string_view name, std::string_view type,
                        std::string_view help, bool seconds) {
  if (format_ == PageFormat::kProtobuf) {
    if (proto_) proto_->Family(out_, name, type, help);
    return;
  }
  std::string_view family = name;
  if (open_metrics_) {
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

std::string& PageWriter::Begin(std::string_view name, std::string_view labels,
                               std::string_view extra,
                               std::string_view extra_value) {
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

void PageWriter::Count(std::string_view name, std::string_view labels,
                       std::int64_t n, std::string_view le) {
  Count(name, labels, n, le.empty() ? "" : "le", le);
}

void PageWriter::Count(std::string_view name, std::string_view labels,
                       std::int64_t n, std::string_view extra,
                       std::string_view extra_value) {
  if (format_ == PageFormat::kProtobuf) {
    if (proto_) {
      proto_->Value(labels, extra, extra_value, static_cast<double>(n));
    }
    return;
  }
  AppendCount(Begin(name, labels, extra, extra_value), n);
  out_ += '\n';
}

void PageWriter::Fixed(std::string_view name, std::string_view labels,
                       std::int64_t units, int digits, std::string_view extra,
                       std::string_view extra_value) {
  if (format_ == PageFormat::kProtobuf) {
    if (proto_) {
      double scale = 1;
      for (int i = 0; i < digits; ++i) scale *= 10;
      proto_->Value(labels, extra, extra_value,
                    static_cast<double>(units) / scale);
    }
    return;
  }
  AppendFixed(Begin(name, labels, extra, extra_value), units, digits);
  out_ += '\n';
}

void PageWriter::Native(std::string_view labels, const NativeHistogram& h,
                        std::int64_t replies, double sum) {
  if (proto_) proto_->Histogram(labels, h, replies, sum);
}

void PageWriter::Append(std::string_view lines) {
  if (proto_) proto_->Flush(out_);
  out_ += lines;
}

std::string PageWriter::Take() {
  if (proto_) proto_->Flush(out_);
  return std::move(out_);
}

std::string PageWriter::Finish() {
  if (open_metrics_) out_ += "# EOF\n";
  return Take();
}

void PageWriter::Line(std::string_view head, std::string_view family,
                      std::string_view rest) {
  out_ += head;
  out_ += family;
  out_ += ' ';
  out_ += rest;
  out_ += '\n';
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

std::string PrometheusText(const MetricsSnapshot& s, const PageSpec& spec,
                           std::string buffer) {
  return Render(s, PageFormat::kPrometheus, spec, std::move(buffer));
}

std::string OpenMetricsText(const MetricsSnapshot& s, const PageSpec& spec,
                            std::string buffer) {
  return Render(s, PageFormat::kOpenMetrics, spec, std::move(buffer));
}

std::string PageIn(PageFormat format, const MetricsSnapshot& s,
                   const PageSpec& spec, std::string buffer) {
  return Render(s, format, spec, std::move(buffer));
}

bool ProtobufBuilt() { return ProtoPage::Built(); }

}  // namespace metrics
