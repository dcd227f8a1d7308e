// Any bytes as ferrow-stats' input, cut at the points the first byte picks,
// through the scanner into the metrics, and the page in both formats. Every
// line of a page must be a comment or a sample the scrapers can read, every
// label value escaped and UTF-8, and the probe counts must add up to the
// probe lines the report counted. The same bytes, read as an exporter's
// changes (targets tracked with labels and removed, replies, failures by
// reason), give an exporter's page whose counts are the ones made.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <algorithm>

#include "ferrow_stats/page.h"
#include "ferrow_stats/reader.h"
#include "ferrow_stats/report.h"
#include "metrics/exposition.h"
#include "metrics/shared.h"
#include "strings/utf8.h"

namespace {

bool NameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == ':' || (!first && c >= '0' && c <= '9');
}

// Takes a metric or label name from the front of s.
bool TakeName(std::string_view& s, std::string_view* name) {
  std::size_t i = 0;
  while (i < s.size() && NameChar(s[i], i == 0)) ++i;
  if (i == 0) return false;
  *name = s.substr(0, i);
  s.remove_prefix(i);
  return true;
}

// Takes a quoted label value: escapes only of \, " and n, no raw quote or
// line feed inside, and valid UTF-8.
bool TakeValue(std::string_view& s) {
  if (s.empty() || s[0] != '"') return false;
  std::size_t i = 1;
  std::string raw;
  for (; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\n') return false;
    if (s[i] == '\\') {
      if (++i == s.size() || (s[i] != '\\' && s[i] != '"' && s[i] != 'n')) {
        return false;
      }
    }
    raw += s[i];
  }
  if (i == s.size()) return false;
  for (std::string_view r = raw; !r.empty();) {
    const std::size_t n = strings::Utf8Length(r);
    if (n == 0) return false;
    r.remove_prefix(n);
  }
  s.remove_prefix(i + 1);
  return true;
}

// A number as the pages write them: digits with an optional fraction, or
// +Inf in a bucket's bound (checked by the caller).
bool Number(std::string_view s, std::int64_t* whole) {
  std::size_t i = 0;
  *whole = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    *whole = *whole * 10 + (s[i] - '0');
  }
  if (i == 0) return false;
  if (i < s.size() && s[i] == '.') {
    const std::size_t dot = i++;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == dot + 1) return false;
  }
  return i == s.size();
}

// Checks the page; returns the sum of ferrow_probes_total and
// ferrow_untracked_probes_total.
std::int64_t Check(const std::string& page, bool open_metrics) {
  if (page.empty() || page.back() != '\n') __builtin_trap();
  std::int64_t probes = 0;
  std::string_view rest = page;
  bool eof = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (eof) __builtin_trap();  // nothing after "# EOF"
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (line == "# EOF") {
        if (!open_metrics) __builtin_trap();
        eof = true;
      }
      continue;
    }
    std::string_view name;
    if (!TakeName(line, &name)) __builtin_trap();
    if (!line.empty() && line[0] == '{') {
      line.remove_prefix(1);
      for (;;) {
        std::string_view label;
        if (!TakeName(line, &label) || line.empty() || line[0] != '=') {
          __builtin_trap();
        }
        line.remove_prefix(1);
        if (!TakeValue(line)) __builtin_trap();
        if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          continue;
        }
        if (line.empty() || line[0] != '}') __builtin_trap();
        line.remove_prefix(1);
        break;
      }
    }
    if (line.empty() || line[0] != ' ') __builtin_trap();
    std::int64_t value = 0;
    if (!Number(line.substr(1), &value)) __builtin_trap();
    if (name == "ferrow_probes_total" ||
        name == "ferrow_untracked_probes_total") {
      probes += value;
    }
  }
  if (open_metrics != eof) __builtin_trap();
  return probes;
}

// What a target should show, kept apart from the metrics.
struct Expected {
  std::string name;
  std::string labels;
  std::int64_t probes = 0, replies = 0;
  std::array<std::int64_t, metrics::kReasonCount> failures{};
};

void Exporter(std::string_view ops, bool small) {
  metrics::MetricsLimits limits;
  if (small) limits = {.most_targets = 5, .most_name_bytes = 60};
  // Two bounds: the page's checks cost by its lines.
  metrics::Metrics m({1'000, 2'500}, 1'000, limits);
  // In the page's order: tracked ones in the order they were tracked.
  std::vector<Expected> model;
  const auto find = [&](const std::string& name) {
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (model[i].name == name) return static_cast<std::ptrdiff_t>(i);
    }
    return std::ptrdiff_t{-1};
  };
  for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
    const auto op = static_cast<unsigned char>(ops[i]);
    const auto arg = static_cast<unsigned char>(ops[i + 1]);
    const std::string name = "t" + std::to_string(op >> 4) + ":1";
    const std::ptrdiff_t at = find(name);
    switch (op & 3) {
      case 0: {
        // Labels of any bytes, as the exporter renders them.
        const std::string value =
            strings::ValidUtf8(ops.substr(i + 1, arg % 8));
        const std::string labels =
            arg & 8 ? ",k=\"" + metrics::EscapeLabelValue(value) + "\"" : "";
        const bool tracked = m.Track(name, labels);
        if (tracked && at < 0) model.push_back({name, labels});
        if (tracked && at >= 0)
          model[static_cast<std::size_t>(at)].labels = labels;
        if (!tracked && !small) __builtin_trap();
        break;
      }
      case 1:
        m.Remove(name);
        if (at >= 0) model.erase(model.begin() + at);
        break;
      case 2:
        m.Reply(name, arg * 37, static_cast<std::int64_t>(i));
        if (at >= 0) {
          ++model[static_cast<std::size_t>(at)].probes;
          ++model[static_cast<std::size_t>(at)].replies;
        }
        break;
      default:
        m.Failure(name, arg % 8, static_cast<std::int64_t>(i));
        if (at >= 0) {
          Expected& e = model[static_cast<std::size_t>(at)];
          ++e.probes;
          ++e.failures[std::min<std::size_t>(arg % 8, metrics::kOtherReason)];
        }
        break;
    }
  }
  const metrics::MetricsSnapshot s = m.Snapshot();
  if (s.targets.size() != model.size()) __builtin_trap();
  std::int64_t probes = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const auto& [name, t] = s.targets[i];
    const Expected& e = model[i];
    if (name != e.name || t.labels != e.labels || t.probes != e.probes ||
        t.replies != e.replies || t.failures != e.failures ||
        t.window_replies > t.replies) {
      __builtin_trap();
    }
    probes += e.probes;
  }
  // An exporter's page: the failures by reason, the addresses, lookups and
  // SYNs sent again.
  metrics::PageSpec style;
  style.reasons = metrics::kReasons;
  style.reason_label = "reason";
  style.addresses = style.lookups = style.syn_retransmits = true;
  for (const bool open_metrics : {false, true}) {
    const std::string page = open_metrics ? metrics::OpenMetricsText(s, style)
                                          : metrics::PrometheusText(s, style);
    if (Check(page, open_metrics) != probes) __builtin_trap();
    if (page.find("ferrow_run_done") != std::string::npos ||
        page.find("ferrow_untracked") != std::string::npos) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  // Small limits at times, so that targets also go untracked and windows
  // fill up; a short window that the arrival times run past.
  metrics::MetricsLimits limits;
  if ((data[0] & 1) != 0) {
    limits = {.most_targets = 3,
              .most_name_bytes = 40,
              .most_window_replies = 5,
              .all_window_replies = 8};
  }
  metrics::SharedMetrics metrics(
      metrics::Metrics(metrics::DefaultBuckets(), 1'000, limits));
  ferrow_stats::Tally tally;
  ferrow_stats::Reader scanner(tally, false, &metrics);
  for (std::size_t at = 0; at < input.size(); at += step) {
    scanner.Feed(std::string_view(input).substr(at, step),
                 static_cast<std::int64_t>(at) * 97);
  }
  scanner.Finish(static_cast<std::int64_t>(input.size()) * 97);

  const metrics::MetricsSnapshot s = metrics.Snapshot();
  for (const auto& [target, t] : s.targets) {
    if (t.window_replies > t.replies || t.replies > t.probes) __builtin_trap();
    if (t.window_replies > 0 &&
        !(t.window_p50 <= t.window_p90 && t.window_p90 <= t.window_p99)) {
      __builtin_trap();
    }
  }
  const std::int64_t lines = ferrow_stats::ProbeCount(tally);
  const metrics::PageSpec spec = ferrow_stats::MetricsPage();
  if (Check(metrics::PrometheusText(s, spec), false) != lines) __builtin_trap();
  if (Check(metrics::OpenMetricsText(s, spec), true) != lines) __builtin_trap();
  Exporter(input, (data[0] & 1) != 0);
  return 0;
}
