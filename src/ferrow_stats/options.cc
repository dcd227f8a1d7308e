#include "ferrow_stats/options.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "flags/convert.h"
#include "flags/grammar.h"

namespace ferrow_stats {
namespace {

bool Width(Options& o, const std::string& text, std::string& error) {
  std::int64_t n = 0;
  // Only the number as it would be printed: no sign, space or leading zero.
  if (!flags::ParseDecimal(text, &n) || std::to_string(n) != text || n < 20 ||
      n > 1000) {
    error = "invalid width '" + text + "': a number from 20 to 1000";
    return false;
  }
  o.width = static_cast<int>(n);
  return true;
}

bool Svg(Options& o, const std::string& file, std::string& error) {
  if (file.empty()) {
    error = "the SVG file name is empty";
    return false;
  }
  o.svg = file;
  return true;
}

bool MaxLoss(Options& o, const std::string& text, std::string& error) {
  // Digits with an optional fraction: strtod alone would take spaces, signs,
  // hexadecimal and "inf".
  const std::size_t dot = text.find('.');
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == s.npos;
  };
  const std::string_view whole = std::string_view(text).substr(0, dot);
  const bool ok =
      digits(whole) && (dot == text.npos || digits(text.substr(dot + 1)));
  const double percent = ok ? std::strtod(text.c_str(), nullptr) : -1;
  if (!ok || percent > 100) {
    error = "invalid loss '" + text + "': a per cent from 0 to 100";
    return false;
  }
  o.thresholds.max_loss_percent = percent;
  return true;
}

// A reply time limit in ferrow's duration syntax, kept in microseconds.
bool MaxTime(std::int64_t& limit_us, std::string_view name,
             const std::string& text, std::string& error) {
  std::int64_t ns = 0;
  std::string ignored;
  if (!flags::ParseDuration(text, &ns, &ignored) || ns < 0) {
    error = "invalid duration '" + text + "' for --" + std::string(name) +
            ": a time such as 8ms or 1.5s";
    return false;
  }
  limit_us = ns / 1000;
  return true;
}

template <bool Options::*field, bool value>
bool Set(Options& o, const std::string& /*value*/, std::string& /*error*/) {
  o.*field = value;
  return true;
}

// The table, --listen left to the build.
constexpr OptionSpec kBeforeListen[] = {
    {"quiet", "q", "", "do not pass the input through",
     Set<&Options::quiet, true>},
    {"ascii", "a", "", "draw with ASCII characters only",
     Set<&Options::ascii, true>},
    {"no-picture", "n", "", "leave out the histogram and the sparkline",
     Set<&Options::picture, false>},
    {"json", "j", "", "print only the summary, as one JSON object",
     Set<&Options::json, true>},
    // No short letter: -s is ferrow's time-out, and "-s 500ms" must not
    // quietly write a picture named 500ms.
    {"svg", "", "FILE", "also draw the run as an SVG picture into FILE", Svg},
    {"width", "w", "N", "width of the picture (default: the terminal's)",
     Width},
    {"timestamps", "", "",
     "mark each line passed through with its arrival time",
     Set<&Options::timestamps, true>},
    {"max-loss", "", "PERCENT", "status 1 when the loss is over PERCENT",
     MaxLoss},
    {"max-p50", "", "DURATION", "status 1 when the median is over DURATION",
     [](Options& o, const std::string& v, std::string& e) {
       return MaxTime(o.thresholds.max_p50_us, "max-p50", v, e);
     }},
    {"max-p90", "", "DURATION", "status 1 when p90 is over DURATION",
     [](Options& o, const std::string& v, std::string& e) {
       return MaxTime(o.thresholds.max_p90_us, "max-p90", v, e);
     }},
    {"max-p99", "", "DURATION", "status 1 when p99 is over DURATION",
     [](Options& o, const std::string& v, std::string& e) {
       return MaxTime(o.thresholds.max_p99_us, "max-p99", v, e);
     }},
    {"metrics", "", "FILE", "write the metrics for Prometheus into FILE",
     flags::SetPart<Options, metrics::SetMetricsFile>},
    {"every", "", "DURATION", "how often FILE is rewritten (default: 15s)",
     flags::SetPart<Options, metrics::SetEvery>},
};
constexpr OptionSpec kAfterListen[] = {
    {"buckets", "", "LIST", "reply time buckets in seconds: 0.001,0.01,...",
     flags::SetPart<Options, metrics::SetBuckets>},
    {"window", "", "DURATION", "span of the quantiles' window (default: 5m)",
     flags::SetPart<Options, metrics::SetWindow>},
    {"help", "h", "", "show this help", Set<&Options::help, true>},
    {"version", "vV", "", "show the version", Set<&Options::version, true>},
};

const std::vector<OptionSpec>& Table() {
  static const std::vector<OptionSpec> table = [] {
    std::vector<OptionSpec> out(std::begin(kBeforeListen),
                                std::end(kBeforeListen));
    const std::span<const OptionSpec> listen = ListenOption();
    out.insert(out.end(), listen.begin(), listen.end());
    out.insert(out.end(), std::begin(kAfterListen), std::end(kAfterListen));
    return out;
  }();
  return table;
}

// The table as the grammar reads it.
const std::vector<flags::Spelling>& Spellings() {
  static const std::vector<flags::Spelling> spellings =
      flags::Spellings<Options>(Table());
  return spellings;
}

}  // namespace

std::span<const OptionSpec> OptionTable() { return Table(); }

bool ParseOptions(const std::vector<std::string>& args, Options& o,
                  std::string& error) {
  const std::vector<OptionSpec>& table = Table();
  const flags::Scan scan = flags::ScanArgs(Spellings(), flags::Dialect{}, args);
  std::vector<std::string> files;
  for (const flags::Item& item : scan.items) {
    if (item.option == flags::Item::kPositional) {
      files.push_back(item.value);
    } else if (!table[item.option].set(o, item.value, error)) {
      return false;
    }
  }
  if (scan.fault) {
    error = flags::TableFault(*scan.fault);
    return false;
  }
  if (files.size() > 1) {
    error = "more than one input file";
    return false;
  }
  if (!files.empty() && files[0] != "-") o.input = files[0];
  // Alone they would do nothing, which is more likely a mistake.
  if (o.every_given && o.metrics.empty()) {
    error = "option --every needs --metrics";
    return false;
  }
  if (o.buckets_given && o.metrics.empty() && !o.listen) {
    error = "option --buckets needs --metrics or --listen";
    return false;
  }
  if (o.window_given && o.metrics.empty() && !o.listen) {
    error = "option --window needs --metrics or --listen";
    return false;
  }
  if (!o.web_config.empty() && !o.listen) {
    error = "option --web-config needs --listen";
    return false;
  }
  return true;
}

std::string Usage() {
  std::string out =
      "Usage: ferrow-stats [OPTION]... [FILE]\n"
      "Reads ferrow's output from FILE or standard input, passes it through,\n"
      "and at its end prints a summary with percentiles, jitter and a "
      "picture.\n"
      "\n";
  out += flags::OptionLines<Options>(Table());
  out +=
      "\n"
      "DURATION is a number with a unit, as ferrow takes it: 8ms, 1.5s.\n"
      "Exit status: 0 when at least one probe line was read and no limit was\n"
      "crossed; 1 when none was read, a limit was crossed, the input could\n"
      "not be opened, an output (the metrics file too) not written, or\n"
      "memory ran out; 2 for a bad command line or web configuration; 3 when\n"
      "the probe could not start (only ferrow's errors came) or the address\n"
      "not listened on.\n";
  out += WithoutListen();
  return out;
}

}  // namespace ferrow_stats
