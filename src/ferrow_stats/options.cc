/*
 * Reads the command line into an Options and prints the help, both from one table of options.
 * Table joins the fixed entries with whatever ListenOption gives, and Spellings derives the
 * grammar's view from it. ParseOptions scans the arguments, calls each found entry's setter, and
 * then checks the combinations. Setters see one value at a time, so rules between options must
 * wait until all of them have run.
 */
#include "ferrow_stats/options.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "flags/convert.h"
#include "flags/grammar.h"

namespace ferrow_stats {
namespace {

// Printing the number back and comparing catches other spellings of it: "080" would print as "80"
// and is refused. The range check also makes the cast to int fit.
base::Status Width(Options& o, const std::string& text) {
  std::int64_t n = 0;
  // Only the number as it would be printed: no sign, space or leading zero.
  if (!flags::ParseDecimal(text, &n) || std::to_string(n) != text || n < 20 ||
      n > 1000) {
    return base::Status::Invalid("invalid width '" + text +
                                 "': a number from 20 to 1000");
  }
  o.width = static_cast<int>(n);
  return {};
}

// An empty name is refused here as a bad command line, before any file is opened.
base::Status Svg(Options& o, const std::string& file) {
  if (file.empty()) {
    return base::Status::Invalid("the SVG file name is empty");
  }
  o.svg = file;
  return {};
}

base::Status MaxLoss(Options& o, const std::string& text) {
  // Digits with an optional fraction: strtod alone would take spaces, signs,
  // hexadecimal and "inf".
  const std::size_t dot = text.find('.');
  // False for an empty piece, so ".5" and "5." are both refused.
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == s.npos;
  };
  // Without a dot, dot is npos and whole is all of the text. With "1.2.3" the fraction is "2.3",
  // whose dot fails digits.
  const std::string_view whole = std::string_view(text).substr(0, dot);
  const bool ok =
      digits(whole) && (dot == text.npos || digits(text.substr(dot + 1)));
  // The -1 is a filler that is not stored, because !ok returns first.
  const double percent = ok ? std::strtod(text.c_str(), nullptr) : -1;
  // No lower bound is needed, since a sign has already failed digits. "100.0" passes and "100.5"
  // does not.
  if (!ok || percent > 100) {
    return base::Status::Invalid("invalid loss '" + text +
                                 "': a per cent from 0 to 100");
  }
  o.thresholds.max_loss_percent = percent;
  return {};
}

// A reply time limit in ferrow's duration syntax, kept in microseconds.
base::Status MaxTime(std::int64_t& limit_us, std::string_view name,
                     const std::string& text) {
  // name is used only in the message, so that one function can serve the three limits.
  const base::Result<std::int64_t> ns = flags::ParseDuration(text);
  if (!ns.Ok() || *ns < 0) {
    return base::Status::Invalid("invalid duration '" + text + "' for --" +
                                 std::string(name) +
                                 ": a time such as 8ms or 1.5s");
  }
  // The division drops the part below a microsecond: 1500 ns is kept as 1. Reply times are whole
  // microseconds, and such a time is over 1.5 exactly when it is over 1.
  limit_us = *ns / 1000;
  return {};
}

// Makes one setter for each field and value, for options that take no argument. The value is a
// parameter because --no-picture sets its field to false while the others set theirs to true.
template <bool Options::*field, bool value>
base::Status Set(Options& o, const std::string& /*value*/) {
  o.*field = value;
  return {};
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
     [](Options& o, const std::string& v) {
       // Captures nothing, so it can stand in the constexpr table as a plain function. The name
       // repeats the entry's own and must be kept the same for the message to be right.
       return MaxTime(o.thresholds.max_p50_us, "max-p50", v);
     }},
    {"max-p90", "", "DURATION", "status 1 when p90 is over DURATION",
     [](Options& o, const std::string& v) {
       return MaxTime(o.thresholds.max_p90_us, "max-p90", v);
     }},
    {"max-p99", "", "DURATION", "status 1 when p99 is over DURATION",
     [](Options& o, const std::string& v) {
       return MaxTime(o.thresholds.max_p99_us, "max-p99", v);
     }},
    {"metrics", "", "FILE", "write the metrics for Prometheus into FILE",
     flags::SetPart<Options, metrics::SetMetricsFile>},
    {"every", "", "DURATION", "how often FILE is rewritten (default: 15s)",
     flags::SetPart<Options, metrics::SetEvery>},
};
// Kept apart from the first half so that the entries from ListenOption fall between the two, in
// the help as well.
constexpr OptionSpec kAfterListen[] = {
    {"buckets", "", "LIST", "reply time buckets in seconds: 0.001,0.01,...",
     flags::SetPart<Options, metrics::SetBuckets>},
    {"window", "", "DURATION", "span of the quantiles' window (default: 5m)",
     flags::SetPart<Options, metrics::SetWindow>},
    {"help", "h", "", "show this help", Set<&Options::help, true>},
    {"version", "vV", "", "show the version", Set<&Options::version, true>},
};

// Built on the first call and unchanged afterwards, so spans and indexes into it stay good.
// ParseOptions relies on this when it uses a scanned item's option as an index.
const std::vector<OptionSpec>& Table() {
  static const std::vector<OptionSpec> table = [] {
    std::vector<OptionSpec> out(std::begin(kBeforeListen),
                                std::end(kBeforeListen));
    // May be empty, in which case the two halves simply follow each other.
    const std::span<const OptionSpec> listen = ListenOption();
    out.insert(out.end(), listen.begin(), listen.end());
    out.insert(out.end(), std::begin(kAfterListen), std::end(kAfterListen));
    return out;
  }();
  return table;
}

// The table as the grammar reads it.
const std::vector<flags::Spelling>& Spellings() {
  // Must list the options in the table's order, because the index the scan gives back is used on
  // the table itself.
  static const std::vector<flags::Spelling> spellings =
      flags::Spellings<Options>(Table());
  return spellings;
}

}  // namespace

std::span<const OptionSpec> OptionTable() { return Table(); }

// Returns the first mistake found. Setters write straight into o, so after a failure it may hold
// some of the options and should not be used.
base::Status ParseOptions(const std::vector<std::string>& args, Options& o) {
  const std::vector<OptionSpec>& table = Table();
  const flags::Scan scan = flags::ScanArgs(Spellings(), flags::Dialect{}, args);
  std::vector<std::string> files;
  // Setters run in the order of the scan, so with "--width 40 --width 60" the width ends as 60.
  for (const flags::Item& item : scan.items) {
    if (item.option == flags::Item::kPositional) {
      files.push_back(item.value);
    } else if (base::Status set = table[item.option].set(o, item.value);
               !set.Ok()) {
      return set;
    }
  }
  // Told after the setters have run, so a bad value among the scanned items is reported ahead of
  // the scan's own fault.
  if (scan.fault) return base::Status::Invalid(flags::TableFault(*scan.fault));
  // "-" counts as a file here, so "-" beside a name is refused too.
  if (files.size() > 1) {
    return base::Status::Invalid("more than one input file");
  }
  // "-" leaves o.input as it was, the same as giving no file.
  if (!files.empty() && files[0] != "-") o.input = files[0];
  // Alone they would do nothing, which is more likely a mistake.
  if (o.every_given && o.metrics.empty()) {
    return base::Status::Invalid("option --every needs --metrics");
  }
  // Either output will do, since buckets shape the metrics that the file and the endpoint share.
  // The same holds for --window below.
  if (o.buckets_given && o.metrics.empty() && !o.listen) {
    return base::Status::Invalid(
        "option --buckets needs --metrics or --listen");
  }
  if (o.window_given && o.metrics.empty() && !o.listen) {
    return base::Status::Invalid("option --window needs --metrics or --listen");
  }
  if (!o.web_config.empty() && !o.listen) {
    return base::Status::Invalid("option --web-config needs --listen");
  }
  // Help and version skip only the check of the metrics file. The checks above still apply, so
  // "--help --every 5s" without --metrics is a fault.
  if (o.help || o.version) return {};
  return metrics::CheckMetricsFile(o);
}

std::string Usage() {
  std::string out =
      "Usage: ferrow-stats [OPTION]... [FILE]\n"
      "Reads ferrow's output from FILE or standard input, passes it through,\n"
      "and at its end prints a summary with percentiles, jitter and a "
      "picture.\n"
      "\n";
  // These lines come from the table that ParseOptions uses, so a new entry shows up in the help
  // without a change here. The exit statuses below are plain text and must be kept in step by
  // hand.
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
  // Comes from outside like ListenOption, so the end of the help can differ with the build.
  out += WithoutListen();
  return out;
}

}  // namespace ferrow_stats
