/*
 * Turns the words of the command line into an Options and writes the usage text, both from one
 * table that ties an option's spellings to the function that stores its value. ParseOptions first
 * scans the words into items, then takes them in order: an option's item goes to its setter,
 * another word becomes a target or, when checking, a file name. The first refusal ends the
 * parsing. What depends on several options, such as the default time-out, is settled after the
 * last item.
 */
#include "ferrow_exporter/options.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/result.h"
#include "ferrow_exporter/fleet.h"
#include "ferrow_exporter/targets.h"
#include "flags/convert.h"
#include "flags/grammar.h"
#include "flags/quote.h"

namespace ferrow_exporter {
namespace {

// A duration in ferrow's syntax within [least, most], stored in *ns. The
// message says the range in the words given.
base::Status Span(std::int64_t* ns, std::string_view name, std::int64_t least,
                  std::int64_t most, std::string_view range,
                  const std::string& text) {
  const base::Result<std::int64_t> v = flags::ParseDuration(text);
  // Both bounds are allowed values. *v is read only once the parse has succeeded, and on a fault
  // *ns keeps what it had.
  if (!v.Ok() || *v < least || *v > most) {
    return base::Status::Invalid("invalid duration '" + text + "' for --" +
                                 std::string(name) + ": " + std::string(range));
  }
  *ns = *v;
  return {};
}

constexpr std::int64_t kMinute = 60 * kNsPerSecond;
constexpr std::int64_t kHour = 60 * kMinute;

base::Status Interval(Options& o, const std::string& text) {
  return Span(&o.interval_ns, "interval", 10 * kNsPerMs, kHour,
              "a time from 10ms to 1h such as 1s or 500ms", text);
}

// A minute is past any handshake worth waiting for, and a stop waits for
// the probes in flight.
// It may be longer than the interval: the schedule skips a probe that comes
// due while the one before is still in flight.
base::Status Timeout(Options& o, const std::string& text) {
  // A given 900ms looks the same as the default, so this flag, not the value, keeps ParseOptions
  // from deriving the time-out from the interval.
  o.timeout_given = true;
  return Span(&o.timeout_ns, "timeout", kNsPerMs, kMinute,
              "a time from 1ms to 1m such as 1s or 500ms", text);
}

base::Status ResolveEvery(Options& o, const std::string& text) {
  return Span(&o.resolve_every_ns, "resolve-every", kNsPerSecond, 24 * kHour,
              "a time from 1s to 24h such as 60s or 5m", text);
}

base::Status MinReply(Options& o, const std::string& text) {
  return Span(&o.min_reply_ns, "min-reply", 0, kNsPerSecond,
              "a time from 0 to 1s such as 0.5ms", text);
}

base::Status Threads(Options& o, const std::string& text) {
  const base::Result<std::int64_t> n = flags::ParseInt(text);
  // The message takes the limit from the fleet, but the help text in kTable writes it out by hand:
  // the two must be kept in step.
  constexpr auto kMost = static_cast<std::int64_t>(Fleet::kMostLoops);
  if (!n.Ok() || *n < 1 || *n > kMost) {
    return base::Status::Invalid("invalid number '" + text +
                                 "' for --threads: a whole number from 1 to " +
                                 std::to_string(kMost));
  }
  // At least 1 here, so 0 stays the mark that no --threads was given.
  o.threads = static_cast<std::size_t>(*n);
  return {};
}

// No bounds at all: the histogram keeps its +Inf bucket, _sum and _count,
// for fleets that read the window and the counters alone.
base::Status Buckets(Options& o, const std::string& text) {
  if (!text.empty()) return metrics::SetBuckets(o, text);
  // Options starts with the fleet's default bounds, so they have to be cleared. SetBuckets is not
  // called on this path, so buckets_given is set here.
  o.buckets.clear();
  o.buckets_given = true;
  return {};
}

base::Status Targets(Options& o, const std::string& file) {
  if (file.empty()) {
    return base::Status::Invalid("the targets file name is empty");
  }
  // Read twice, each of its targets would be its own repeat.
  for (const std::string& have : o.targets_files) {
    if (have == file) {
      return base::Status::Invalid("targets file " + flags::QuoteText(file) +
                                   " given twice");
    }
  }
  o.targets_files.push_back(file);
  return {};
}

// Takes its own value as the first file. ParseOptions finds this option by comparing a row's
// setter with this very function, so the row in kTable must name it directly, not through a
// wrapper.
base::Status CheckTargets(Options& o, const std::string& file) {
  o.check_targets = true;
  return Targets(o, file);
}

base::Status Allow(Options& o, const std::string& list) {
  base::Result<ProbeAllow> allow = ProbeAllow::Parse(list);
  if (!allow.Ok()) {
    return base::Status::Invalid("invalid list '" + list +
                                 "' for --probe-allow: " + allow.Message());
  }
  // A second --probe-allow replaces the first one's list; the two are not joined.
  o.probe_allow = std::move(*allow);
  return {};
}

base::Status Level(Options& o, const std::string& word) {
  const std::optional<LogLevel> level = ParseLogLevel(word);
  if (!level) {
    return base::Status::Invalid("invalid level '" + word +
                                 "' for --log-level: debug, info, warn or "
                                 "error");
  }
  o.log_level = *level;
  return {};
}

// The member is a template argument, so each flag gets a plain function of its own with the same
// signature as the other setters, as the table needs.
template <bool Options::*field>
base::Status Set(Options& o, const std::string& /*value*/) {
  o.*field = true;
  return {};
}

// An item's option number is an index into this table, and Spellings is built from the same rows,
// so the two agree whatever the order. Rows with an empty third column take no value; their
// setter, Set, ignores the text it is handed.
constexpr OptionSpec kTable[] = {
    {"interval", "i", "DURATION",
     "time between a target's probes (default: 1s)", Interval},
    {"timeout", "s", "DURATION",
     "a probe's time-out (default: 0.9 interval, at most 1s)", Timeout},
    {"ipv6", "6", "", "names: the first IPv6 address, not IPv4",
     Set<&Options::ipv6>},
    {"targets", "", "FILE", "targets: a file or directory; more than one",
     Targets},
    {"check-targets", "", "FILE", "only check targets files, and count",
     CheckTargets},
    {"resolve-every", "", "DURATION",
     "how often names are looked up (default: 60s)", ResolveEvery},
    {"min-reply", "", "DURATION", "discard faster replies (default: 0)",
     MinReply},
    {"threads", "", "N",
     "probing threads, 1 to 256 (default: 1 per 10000 targets, at most the "
     "cores)",
     Threads},
    {"listen", "", "[HOST:]PORT", "serve HTTP (default: 127.0.0.1:9469)",
     [](Options& o, const std::string& text) {
       return metrics::SetListen(o, text, true);
     }},
    {"probe-allow", "", "LIST",
     "what /probe may probe: networks, targets or none (default: any)", Allow},
    {"web-config", "", "FILE", "TLS and basic authentication for HTTP",
     flags::SetPart<Options, metrics::SetWebConfig>},
    {"metrics", "", "FILE", "also write the metrics into FILE",
     flags::SetPart<Options, metrics::SetMetricsFile>},
    {"every", "", "DURATION", "how often FILE is rewritten (default: 15s)",
     flags::SetPart<Options, metrics::SetEvery>},
    {"buckets", "", "LIST", "reply time buckets in seconds: 0.001,0.01,...",
     Buckets},
    {"window", "", "DURATION", "span of the quantiles' window (default: 5m)",
     flags::SetPart<Options, metrics::SetWindow>},
    {"log-level", "", "LEVEL", "log on stderr LEVEL and above (default: info)",
     Level},
    {"help", "h", "", "show this help", Set<&Options::help>},
    {"version", "vV", "", "show the version", Set<&Options::version>},
};

// The table as the grammar reads it.
const std::vector<flags::Spelling>& Spellings() {
  static const std::vector<flags::Spelling> spellings =
      flags::Spellings<Options>(kTable);
  return spellings;
}

}  // namespace

std::span<const OptionSpec> OptionTable() { return kTable; }

base::Status ParseOptions(const std::vector<std::string>& args, Options& o) {
  // A fault of the scan itself is reported only after the items have been applied, so a bad value
  // among them is told first.
  const flags::Scan scan = flags::ScanArgs(Spellings(), flags::Dialect{}, args);
  std::set<std::string> seen;
  // Checking, the words after the options are files, as after the first.
  const bool checking = std::any_of(
      scan.items.begin(), scan.items.end(), [](const flags::Item& item) {
        // kPositional is no index into the table, so it is ruled out before the lookup. Looking
        // through all the items beforehand makes the option's place irrelevant: "a --check-targets
        // b" checks a, then b.
        return item.option != flags::Item::kPositional &&
               kTable[item.option].set == CheckTargets;
      });
  for (const flags::Item& item : scan.items) {
    if (item.option == flags::Item::kPositional && checking) {
      if (base::Status set = Targets(o, item.value); !set.Ok()) return set;
      continue;
    }
    if (item.option != flags::Item::kPositional) {
      if (base::Status set = kTable[item.option].set(o, item.value);
          !set.Ok()) {
        return set;
      }
      continue;
    }
    probe::KeyReading read = probe::ParseTargetKey(item.value);
    if (!read.key) {
      return base::Status::Invalid("bad target " +
                                   flags::QuoteText(item.value) + ": " +
                                   (read.fault == probe::KeyFault::kNumericHost
                                        ? std::string(probe::kNumericHostReason)
                                        : std::string(kTargetForm)));
    }
    // The words are compared as typed, not the keys parsed from them.
    if (!seen.insert(item.value).second) {
      return base::Status::Invalid("target " + flags::QuoteText(item.value) +
                                   " repeated");
    }
    o.targets.push_back(std::move(*read.key));
  }
  if (scan.fault) return base::Status::Invalid(flags::TableFault(*scan.fault));
  if (!o.timeout_given) {
    // Done after the loop so that --interval counts wherever it stands. An interval of 500ms gives
    // 450ms; one of 2s would give 1.8s and is cut to 1s.
    o.timeout_ns = std::min(o.interval_ns / 10 * 9, kNsPerSecond);
  }
  // Counts the command line's targets alone: the targets files have only been named so far, not
  // read.
  if (o.targets.size() > kMostTargets) {
    return base::Status::Invalid("more than " + std::to_string(kMostTargets) +
                                 " targets");
  }
  // Alone it would do nothing, which is more likely a mistake.
  if (o.every_given && o.metrics.empty()) {
    return base::Status::Invalid("option --every needs --metrics");
  }
  // Help and version skip the check of the metrics file, but the faults found above are still
  // reported when either is asked for.
  if (o.help || o.version) return {};
  return metrics::CheckMetricsFile(o);
}

// The option lines come from kTable, so a new row shows up by itself. The text around them repeats
// the target limit and the default buckets by hand and must follow any change to those.
std::string Usage() {
  std::string out =
      "Usage: ferrow-exporter [OPTION]... [HOST:PORT]...\n"
      "  or:  ferrow-exporter --check-targets FILE...\n"
      "Probes each target's TCP handshake on a schedule of its own and serves\n"
      "the counts, reply times and failures for Prometheus on /metrics, and\n"
      "one probe on demand on /probe?target=HOST:PORT.\n"
      "\n";
  out += flags::OptionLines<Options>(kTable);
  out +=
      "\n"
      "HOST:PORT as ferrow's lines print it: example.org:443, "
      "198.18.0.2:8080,\n"
      "[2001:db8::1]:443. A targets file line may add labels: name=value,\n"
      "the name [a-zA-Z_][a-zA-Z0-9_]*, the value UTF-8 without spaces,\n"
      "and family=4 or family=6. FILE.json, FILE.yml or FILE.yaml: file_sd.\n"
      "A directory: its *.targets, *.json, *.yml and *.yaml files.\n"
      "DURATION is a number with a unit, as ferrow takes it: 8ms, 1.5s.\n"
      "LIST of --probe-allow: networks (10.0.0.0/8, 2001:db8::/32, an\n"
      "address), targets (the fleet's own) or none.\n"
      "The buckets by default: 50us to 10s, 8 a decade; \"\" for none.\n"
      "LEVEL of --log-level: debug, info, warn or error.\n"
      "SIGHUP or a change of the targets files reloads them; SIGTERM stops.\n"
      "Exit status: 0 after a stop or good targets files checked; 1 when\n"
      "memory ran out or the last write of the metrics file failed; 2 for a\n"
      "bad command line, targets file or web configuration, more than\n"
      "100000 targets or none; 3 when the address cannot be listened on.\n";
  return out;
}

}  // namespace ferrow_exporter
