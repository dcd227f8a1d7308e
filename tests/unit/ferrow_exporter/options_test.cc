/*
 * Runs ParseOptions on hand-written argument lists, then compares the fields it fills in Options,
 * or the message of the Status it returns, with fixed values. Defaults come first, then the
 * time-out derived from the interval, then accepted and refused command lines. The last test
 * leaves the parser aside and checks OptionTable against itself and against the Usage text. The
 * tests share only the two time constants, so they can run in any order.
 */
#include "ferrow_exporter/options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow_exporter {
namespace {

// The fields ending in _ns are compared in nanoseconds, so 900 * kMs is 900,000,000. window_ms is
// compared in plain milliseconds and must not be multiplied by these.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000 * kMs;

TEST(ExporterOptionsTest, Defaults) {
  Options o;
  // An empty command line must parse, since no option is required.
  base::Status error = ParseOptions({}, o);
  ASSERT_TRUE(error.Ok()) << error.Message();
  EXPECT_EQ(o.interval_ns, kS);
  // The time-out follows the default interval by the same rule as a given one: 0.9 of 1s is 900ms,
  // under the 1s limit.
  EXPECT_EQ(o.timeout_ns, 900 * kMs);
  EXPECT_EQ(o.resolve_every_ns, 60 * kS);
  EXPECT_EQ(o.min_reply_ns, 0);
  EXPECT_FALSE(o.ipv6);
  EXPECT_TRUE(o.targets.empty());
  EXPECT_TRUE(o.targets_files.empty());
  EXPECT_FALSE(o.check_targets);
  EXPECT_EQ(o.listen_address.host, "127.0.0.1");
  EXPECT_EQ(o.listen_address.port, 9469);
  EXPECT_EQ(o.metrics, "");
  EXPECT_EQ(o.every_ns, 15 * kS);
  EXPECT_EQ(o.buckets, metrics::FleetBuckets());
  // Five minutes, in milliseconds.
  EXPECT_EQ(o.window_ms, 300'000);
  // With no --probe-allow the list is open, the state a default-built ProbeAllow has.
  EXPECT_TRUE(o.probe_allow.Open());
  EXPECT_EQ(o.log_level, LogLevel::kInfo);
}

// Unless given, the time-out is 0.9 of the interval, at most 1s, whichever
// option comes first; one given is kept, even past the interval.
TEST(ExporterOptionsTest, TimeoutFollowsInterval) {
  struct Case {
    std::vector<std::string> args;
    std::int64_t timeout_ns;
  };
  // The limit starts to bite between two of these rows: 0.9 of 1.1s is 990ms and stays, while 0.9
  // of 1.2s would be 1080ms and becomes 1s. The row with -s before -i fails if a later interval
  // overwrites a time-out already given.
  const Case cases[] = {
      {{"--interval", "500ms"}, 450 * kMs},
      {{"-i", "10ms"}, 9 * kMs},
      {{"-i", "1.1s"}, 990 * kMs},
      {{"-i", "1.2s"}, kS},
      {{"--interval", "10s"}, kS},
      {{"-i", "1h"}, kS},
      {{"-s", "2s", "-i", "500ms"}, 2 * kS},
      {{"-i", "500ms", "--timeout", "500ms"}, 500 * kMs},
      {{"-i", "10s", "-s", "5s"}, 5 * kS},
      {{"-s", "1ms"}, kMs},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so that a time-out kept from the row before cannot pass for a derived
    // one.
    Options o;
    base::Status error = ParseOptions(c.args, o);
    ASSERT_TRUE(error.Ok()) << error.Message();
    // The trace prints the first two words, so a row needs at least two.
    EXPECT_EQ(o.timeout_ns, c.timeout_ns) << c.args[0] << " " << c.args[1];
  }
}

TEST(ExporterOptionsTest, Accepted) {
  Options o;
  // One command line mixes the ways to write an option: a letter alone, a value in the next word,
  // a value joined to its letter (-s1m) and a value after an equals sign. Targets stand between
  // the options, and after the bare -- a word with a leading dash, -b:3, is a target too.
  base::Status error = ParseOptions({"-6",
                                     "-i",
                                     "10ms",
                                     "-s1m",
                                     "a:1",
                                     "--targets=t.json",
                                     "--targets",
                                     "targets.d/",
                                     "--resolve-every",
                                     "24h",
                                     "--min-reply",
                                     "0.5ms",
                                     "--threads",
                                     "256",
                                     "--listen",
                                     "0",
                                     "--metrics",
                                     "m.prom",
                                     "--every",
                                     "1m30s",
                                     "--buckets",
                                     "0.001,0.5",
                                     "--window",
                                     "1s",
                                     "--probe-allow",
                                     "targets,10.0.0.0/8",
                                     "--log-level",
                                     "warn",
                                     "[::1]:2",
                                     "--",
                                     "-b:3"},
                                    o);
  ASSERT_TRUE(error.Ok()) << error.Message();
  EXPECT_TRUE(o.ipv6);
  EXPECT_EQ(o.interval_ns, 10 * kMs);
  // The longest time-out taken, and far past the 10ms interval: the two are not checked against
  // each other.
  EXPECT_EQ(o.timeout_ns, 60 * kS);
  std::vector<std::string> targets;
  for (const probe::TargetKey& key : o.targets) targets.push_back(key.Text());
  // Targets keep the order of the command line even with options between them, and the IPv6 host
  // keeps its brackets in the text.
  EXPECT_EQ(targets, (std::vector<std::string>{"a:1", "[::1]:2", "-b:3"}));
  // A repeated --targets adds to the list instead of replacing it, and the slash that ends a
  // directory name is kept.
  EXPECT_EQ(o.targets_files,
            (std::vector<std::string>{"t.json", "targets.d/"}));
  EXPECT_FALSE(o.check_targets);
  EXPECT_EQ(o.resolve_every_ns, 24 * 3600 * kS);
  EXPECT_EQ(o.min_reply_ns, kMs / 2);
  EXPECT_EQ(o.threads, 256U);
  // A bare number for --listen is a port alone, so the host stays the loopback default. Port 0 is
  // accepted here, though a:0 as a target is not tried.
  EXPECT_EQ(o.listen_address.host, "127.0.0.1");
  EXPECT_EQ(o.listen_address.port, 0);
  EXPECT_EQ(o.metrics, "m.prom");
  EXPECT_EQ(o.every_ns, 90 * kS);
  // Bounds are held as whole numbers a million times the ones typed: 0.001 becomes 1000 and 0.5
  // becomes 500000.
  EXPECT_EQ(o.buckets, (std::vector<std::int64_t>{1000, 500000}));
  EXPECT_EQ(o.window_ms, 1000);
  // Giving any list closes it; the word targets is remembered apart from the networks.
  EXPECT_FALSE(o.probe_allow.Open());
  EXPECT_TRUE(o.probe_allow.Targets());
  EXPECT_EQ(o.log_level, LogLevel::kWarn);

  // The brackets around an IPv6 host only set it off from the port, so they are gone from the
  // stored host: [::]:80 gives :: and 80.
  const struct {
    const char* listen;
    const char* host;
    int port;
  } listens[] = {{"9100", "127.0.0.1", 9100},
                 {"0.0.0.0:0", "0.0.0.0", 0},
                 {"[::]:80", "::", 80},
                 {"[::1]:0", "::1", 0}};
  for (const auto& l : listens) {
    Options given;
    error = ParseOptions({"--listen", l.listen}, given);
    ASSERT_TRUE(error.Ok()) << error.Message();
    EXPECT_EQ(given.listen_address.host, l.host) << l.listen;
    EXPECT_EQ(given.listen_address.port, l.port) << l.listen;
  }
  // Checking, the other words are files, not targets.
  {
    Options given;
    // The word a:1 comes before --check-targets and still counts as a file, so what a bare word
    // means cannot be settled until the whole line is read. Bare words and --targets values go
    // into one list, in the order typed.
    error = ParseOptions({"a:1", "--check-targets", "t", "--targets", "d", "b"},
                         given);
    ASSERT_TRUE(error.Ok()) << error.Message();
    EXPECT_TRUE(given.check_targets);
    EXPECT_TRUE(given.targets.empty());
    EXPECT_EQ(given.targets_files,
              (std::vector<std::string>{"a:1", "t", "d", "b"}));
  }
  for (const char* flag : {"-h", "--help"}) {
    Options given;
    error = ParseOptions({flag}, given);
    ASSERT_TRUE(error.Ok());
    EXPECT_TRUE(given.help);
  }
  for (const char* flag : {"-v", "-V", "--version"}) {
    Options given;
    error = ParseOptions({flag}, given);
    ASSERT_TRUE(error.Ok());
    EXPECT_TRUE(given.version);
  }
  // "" is no bounds (the histogram keeps +Inf alone); an empty bound within
  // a list is still refused.
  {
    Options given;
    error = ParseOptions({"--buckets", ""}, given);
    ASSERT_TRUE(error.Ok()) << error.Message();
    EXPECT_TRUE(given.buckets.empty());
    // An empty list alone does not tell that the option was given; this flag does.
    EXPECT_TRUE(given.buckets_given);
    // A lone comma parts two empty items, which is not the same as an empty value. The same
    // Options is used again, as only the message matters here.
    error = ParseOptions({"--buckets", ","}, given);
    EXPECT_EQ(error.Message(), "invalid buckets ',': an empty bucket bound");
  }
}

// Compares whole messages, so a change of wording in the parser has to be made here too. The word
// -6x is read letter by letter: -6 is known, and the error names -x. The row with --every 0 also
// gives --metrics, so that the error for a missing --metrics cannot take the place of the one for
// the duration.
TEST(ExporterOptionsTest, Rejected) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-x"}, "unknown option -x"},
      {{"-6x"}, "unknown option -x"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--ipv6=yes"}, "option --ipv6 takes no value"},
      {{"--targets"}, "option --targets needs a value"},
      {{"-i"}, "option -i needs a value"},
      {{"--targets="}, "the targets file name is empty"},
      {{"--targets", "t", "--targets", "t"}, "targets file \"t\" given twice"},
      {{"--check-targets", "t", "t"}, "targets file \"t\" given twice"},
      {{"--check-targets"}, "option --check-targets needs a value"},
      {{"--metrics="}, "the metrics file name is empty"},
      {{"-i", "9ms"},
       "invalid duration '9ms' for --interval: a time from 10ms to 1h such as "
       "1s or 500ms"},
      {{"-i", "1h1ns"},
       "invalid duration '1h1ns' for --interval: a time from 10ms to 1h such "
       "as 1s or 500ms"},
      {{"-i", "1"},
       "invalid duration '1' for --interval: a time from 10ms to 1h such as "
       "1s or 500ms"},
      {{"-s", "0"},
       "invalid duration '0' for --timeout: a time from 1ms to 1m such as 1s "
       "or 500ms"},
      {{"-s", "61s"},
       "invalid duration '61s' for --timeout: a time from 1ms to 1m such as "
       "1s or 500ms"},
      {{"--resolve-every", "999ms"},
       "invalid duration '999ms' for --resolve-every: a time from 1s to 24h "
       "such as 60s or 5m"},
      {{"--min-reply", "-1ms"},
       "invalid duration '-1ms' for --min-reply: a time from 0 to 1s such as "
       "0.5ms"},
      {{"--min-reply", "2s"},
       "invalid duration '2s' for --min-reply: a time from 0 to 1s such as "
       "0.5ms"},
      {{"--metrics", "m", "--every", "0"},
       "invalid duration '0' for --every: a time above zero such as 15s or "
       "500ms"},
      {{"--every", "1s"}, "option --every needs --metrics"},
      {{"--window", "1.5ms"},
       "invalid duration '1.5ms' for --window: a time from 1s to 24h in whole "
       "milliseconds, such as 5m"},
      {{"--buckets", "0.5,0.1"},
       "invalid buckets '0.5,0.1': bucket bound \"0.1\" is not above the one "
       "before it"},
      {{"--listen", "65536"},
       "invalid address '65536' for --listen: port \"65536\" is not in "
       "0..65535"},
      {{"--listen", "localhost:80"},
       "invalid address 'localhost:80' for --listen: \"localhost\" is not an "
       "IPv4 address (names are not taken)"},
      {{"x:y"},
       "bad target \"x:y\": HOST:PORT, such as example.org:443 or "
       "[2001:db8::1]:443"},
      {{"2001:db8::1:443"},
       "bad target \"2001:db8::1:443\": HOST:PORT, such as example.org:443 or "
       "[2001:db8::1]:443"},
      {{"a:1", "b:2", "a:1"}, "target \"a:1\" repeated"},
      {{"0x7f000001:80"},
       "bad target \"0x7f000001:80\": a numeric host must be a dotted quad "
       "such as 192.0.2.1"},
      {{"--probe-allow", "example.org"},
       "invalid list 'example.org' for --probe-allow: \"example.org\" is not "
       "a network such as 10.0.0.0/8 or 2001:db8::/32, an address, "
       "\"targets\" or \"none\""},
      {{"--log-level", "INFO"},
       "invalid level 'INFO' for --log-level: debug, info, warn or error"},
      {{"--threads", "0"},
       "invalid number '0' for --threads: a whole number from 1 to 256"},
      {{"--threads", "257"},
       "invalid number '257' for --threads: a whole number from 1 to 256"},
      {{"--threads=4x"},
       "invalid number '4x' for --threads: a whole number from 1 to 256"},
      {{"--threads"}, "option --threads needs a value"},
      {{"--log-level="},
       "invalid level '' for --log-level: debug, info, warn or error"},
  };
  for (const auto& c : cases) {
    // Names the row in both failures below, which would otherwise not tell which arguments were
    // parsed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    Options o;
    base::Status error = ParseOptions(c.args, o);
    EXPECT_FALSE(error.Ok());
    // A bad value is reported under the long name even when the letter was typed (-i 9ms speaks of
    // --interval), while a missing value is reported under the option as typed (-i).
    EXPECT_EQ(error.Message(), c.error);
  }
}

// A letter or name given twice would leave one of the options unreachable;
// the letters that mean what ferrow's mean are ferrow's.
TEST(ExporterOptionsTest, Table) {
  std::set<std::string_view> longs;
  std::set<char> shorts;
  for (const OptionSpec& spec : OptionTable()) {
    // insert gives false in second when the name is already in the set, so a duplicate fails at
    // its second entry.
    EXPECT_TRUE(longs.insert(spec.long_name).second) << spec.long_name;
    // short_names holds letters, not words: one entry may have several, and an empty one adds
    // nothing. The set spans the whole table, so a letter shared by two options is caught as well.
    for (const char c : spec.short_names) {
      EXPECT_TRUE(shorts.insert(c).second) << c;
    }
    // An option added to the table must also be written into the usage text. The name is made a
    // std::string first because a literal and a string_view cannot be joined with +.
    EXPECT_NE(Usage().find("--" + std::string(spec.long_name)),
              std::string::npos)
        << spec.long_name;
  }
  for (const char c : {'s', '6', 'h', 'v'}) EXPECT_TRUE(shorts.contains(c));
}

}  // namespace
}  // namespace ferrow_exporter
