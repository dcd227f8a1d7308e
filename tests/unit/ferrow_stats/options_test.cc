/*
 * Checks how ParseOptions turns a list of arguments into an Options value or a failed Status with
 * a message. The accepting tests compare the stored fields, including the defaults left by absent
 * options and the units that times are converted to. The rejecting test compares whole messages,
 * so a change of wording in the parser has to be made here as well. Another test walks OptionTable
 * for clashing names. The cases for --listen depend on FERROW_HAVE_LISTEN: with it the option is
 * parsed, without it the option is unknown.
 */
#include "ferrow_stats/options.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace ferrow_stats {
namespace {

// Each row lists the full expected state, so an option that disturbs an unrelated field fails here
// too. Letters group behind one dash: "-qan" sets quiet and ascii and turns the picture off.
TEST(ReportOptionsTest, Accepted) {
  const struct {
    std::vector<std::string> args;
    // picture is the one flag here that starts out true; -n or --no-picture clears it.
    bool quiet, ascii, picture, json;
    // 0 stands for no width given. It cannot be confused with a given width, since those run from
    // 20 to 1000.
    int width;
    const char* svg;
    // Empty both for no argument and for "-". After "--" an argument is taken as a name even if it
    // starts with a dash, so "-q" is then the input.
    const char* input;
  } cases[] = {
      {{}, false, false, true, false, 0, "", ""},
      {{"-"}, false, false, true, false, 0, "", ""},
      {{"run.txt"}, false, false, true, false, 0, "", "run.txt"},
      {{"-qan", "-j"}, true, true, false, true, 0, "", ""},
      {{"--quiet", "--ascii", "--no-picture", "--json"},
       true,
       true,
       false,
       true,
       0,
       "",
       ""},
      {{"--svg", "a.svg", "-w", "40"},
       false,
       false,
       true,
       false,
       40,
       "a.svg",
       ""},
      {{"-q", "--svg=a.svg", "-w40"},
       true,
       false,
       true,
       false,
       40,
       "a.svg",
       ""},
      {{"--svg=a.svg", "--width=20", "in"},
       false,
       false,
       true,
       false,
       20,
       "a.svg",
       "in"},
      {{"--svg", "a.svg", "--width", "1000"},
       false,
       false,
       true,
       false,
       1000,
       "a.svg",
       ""},
      {{"--", "-q"}, false, false, true, false, 0, "", "-q"},
      // A value option ends a group and takes the rest, or the next
      // argument whole, whatever it looks like.
      {{"-qw", "40"}, true, false, true, false, 40, "", ""},
      {{"-qw40", "-a"}, true, true, true, false, 40, "", ""},
      {{"--svg", "-q", "-"}, false, false, true, false, 0, "-q", ""},
      {{"--svg", "--", "--json"}, false, false, true, true, 0, "--", ""},
      {{"-q", "--", "--"}, true, false, true, false, 0, "", "--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Made anew for each row, so flags set by one row cannot satisfy the next.
    Options o;
    base::Status error = ParseOptions(c.args, o);
    // A failed ASSERT leaves the whole test, so the rows after a refused one are not run.
    ASSERT_TRUE(error.Ok()) << error.Message();
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.ascii, c.ascii);
    EXPECT_EQ(o.picture, c.picture);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.svg, c.svg);
    EXPECT_EQ(o.input, c.input);
  }
}

TEST(ReportOptionsTest, ThresholdsAndTimestamps) {
  Options o;
  base::Status error =
      ParseOptions({"--max-loss", "2.5", "--max-p50=8ms", "--max-p90", "1.5s",
                    "--max-p99", "250us", "--timestamps", "-v"},
                   o);
  ASSERT_TRUE(error.Ok()) << error.Message();
  EXPECT_EQ(o.thresholds.max_loss_percent, 2.5);
  EXPECT_EQ(o.thresholds.max_p50_us, 8000);
  EXPECT_EQ(o.thresholds.max_p90_us, 1500000);
  EXPECT_EQ(o.thresholds.max_p99_us, 250);
  EXPECT_TRUE(o.timestamps);
  EXPECT_TRUE(o.version);

  Options none;
  // Zero is accepted without a unit, whereas a bare "8" is refused as a duration in the Rejected
  // test.
  error = ParseOptions({"--max-loss=0", "--max-p99=0"}, none);
  ASSERT_TRUE(error.Ok());
  EXPECT_EQ(none.thresholds.max_loss_percent, 0);
  EXPECT_EQ(none.thresholds.max_p99_us, 0);
  // A limit that was not given is negative, which keeps it apart from a limit of 0, the strictest
  // one that can be asked for.
  EXPECT_LT(none.thresholds.max_p50_us, 0);
  EXPECT_LT(none.thresholds.max_p90_us, 0);
}

// Three units meet here: every_ns is in nanoseconds, window_ms in milliseconds, and bucket bounds
// are given in seconds but stored in microseconds.
TEST(ReportOptionsTest, MetricsOptions) {
  Options plain;
  base::Status error = ParseOptions({}, plain);
  ASSERT_TRUE(error.Ok());
  EXPECT_EQ(plain.metrics, "");
  // 15 seconds, the interval when --every is absent.
  EXPECT_EQ(plain.every_ns, 15'000'000'000);
  EXPECT_FALSE(plain.listen);
  EXPECT_EQ(plain.buckets, metrics::DefaultBuckets());
  // Five minutes.
  EXPECT_EQ(plain.window_ms, 300'000);

  Options o;
  error = ParseOptions(
      {"--metrics", "m.prom", "--every=1m30s", "--buckets", "0.001,0.5"}, o);
  ASSERT_TRUE(error.Ok()) << error.Message();
  EXPECT_EQ(o.metrics, "m.prom");
  // The parts of a compound duration add up: 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(o.every_ns, 90'000'000'000);
  // 0.001 s is 1000 microseconds and 0.5 s is 500000.
  EXPECT_EQ(o.buckets, (std::vector<std::int64_t>{1000, 500000}));

  const struct {
    const char* text;
    std::int64_t ms;
  } windows[] = {{"1s", 1'000},       {"90s", 90'000},
                 {"1.5s", 1'500},     {"1h30m", 5'400'000},
                 {"24h", 86'400'000}, {"1000000us", 1'000}};
  // The first and last hours-or-seconds bounds, 1s and 24h, are themselves allowed; 999ms and
  // 24h1ms are refused in the Rejected test. Any unit will do if the result is whole milliseconds:
  // 1000000us is 1000 ms.
  for (const auto& w : windows) {
    Options given;
    error = ParseOptions({"--metrics", "m.prom", "--window", w.text}, given);
    ASSERT_TRUE(error.Ok()) << w.text << ": " << error.Message();
    EXPECT_EQ(given.window_ms, w.ms) << w.text;
  }
#ifdef FERROW_HAVE_LISTEN
  Options served;
  error = ParseOptions({"--listen", "9469"}, served);
  ASSERT_TRUE(error.Ok()) << error.Message();
  EXPECT_TRUE(served.listen);
  // A port on its own listens on the loopback address only; other interfaces have to be asked for
  // by address.
  EXPECT_EQ(served.listen_address.host, "127.0.0.1");
  EXPECT_EQ(served.listen_address.port, 9469);
  // Parsed into the same object, so the checks below also need the new address to replace the old
  // one. The brackets around an IPv6 host are dropped, and --buckets is allowed without --metrics
  // because --listen is present.
  error = ParseOptions({"--listen=[::]:80", "--buckets=1"}, served);
  ASSERT_TRUE(error.Ok()) << error.Message();
  EXPECT_EQ(served.listen_address.host, "::");
  EXPECT_EQ(served.listen_address.port, 80);
#endif
}

// A letter or name given twice would leave one of the options unreachable.
TEST(ReportOptionsTest, TableNamesAreUnique) {
  std::set<std::string_view> longs;
  std::set<char> shorts;
  for (const OptionSpec& spec : OptionTable()) {
    // insert returns false in second when the name is already in the set, and the message then
    // shows which name it was.
    EXPECT_TRUE(longs.insert(spec.long_name).second) << spec.long_name;
    for (const char c : spec.short_names) {
      // short_names is read as a run of single letters, each a name of its own. One set serves the
      // whole table, so a letter shared by two options is caught as well as one repeated within an
      // option.
      EXPECT_TRUE(shorts.insert(c).second) << c;
    }
  }
}

// In a group, the message names only the offending letter: "-qx" reports -x. A long option is
// split at its first '=', which is why "--max-loss=1=2" complains about '1=2'. The row with
// no-such-dir needs that directory to be absent from where the test runs.
TEST(ReportOptionsTest, Rejected) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-x"}, "unknown option -x"},
      {{"-qx"}, "unknown option -x"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--quiet=yes"}, "option --quiet takes no value"},
      {{"--svg"}, "option --svg needs a value"},
      // ferrow's time-out letter, never a picture named after a duration.
      {{"-s", "500ms"}, "unknown option -s"},
      {{"-qs", "a.svg"}, "unknown option -s"},
      {{"--svg="}, "the SVG file name is empty"},
      {{"-w", "19"}, "invalid width '19': a number from 20 to 1000"},
      {{"--width=1001"}, "invalid width '1001': a number from 20 to 1000"},
      {{"-w", "8x"}, "invalid width '8x': a number from 20 to 1000"},
      {{"-w", ""}, "invalid width '': a number from 20 to 1000"},
      {{"-w", " +30"}, "invalid width ' +30': a number from 20 to 1000"},
      {{"-w", "+30"}, "invalid width '+30': a number from 20 to 1000"},
      {{"-w", "030"}, "invalid width '030': a number from 20 to 1000"},
      {{"-w", "30 "}, "invalid width '30 ': a number from 20 to 1000"},
      {{"--max-loss", "101"}, "invalid loss '101': a per cent from 0 to 100"},
      {{"--max-loss", "5%"}, "invalid loss '5%': a per cent from 0 to 100"},
      {{"--max-loss", "-1"}, "invalid loss '-1': a per cent from 0 to 100"},
      {{"--max-loss", " 5"}, "invalid loss ' 5': a per cent from 0 to 100"},
      {{"--max-loss", "inf"}, "invalid loss 'inf': a per cent from 0 to 100"},
      {{"--max-loss", "5."}, "invalid loss '5.': a per cent from 0 to 100"},
      {{"--max-loss"}, "option --max-loss needs a value"},
      {{"--max-p99", "8"},
       "invalid duration '8' for --max-p99: a time such as 8ms or 1.5s"},
      {{"--max-p50=-8ms"},
       "invalid duration '-8ms' for --max-p50: a time such as 8ms or 1.5s"},
      {{"--max-p90", "fast"},
       "invalid duration 'fast' for --max-p90: a time such as 8ms or 1.5s"},
      {{"--timestamps=yes"}, "option --timestamps takes no value"},
      {{"--metrics="}, "the metrics file name is empty"},
      {{"--metrics", "no-such-dir/m.prom"},
       "invalid file 'no-such-dir/m.prom' for --metrics: no such directory "
       "'no-such-dir'"},
      {{"--metrics", "m", "--every", "0"},
       "invalid duration '0' for --every: a time above zero such as 15s or "
       "500ms"},
      {{"--metrics", "m", "--every", "-1s"},
       "invalid duration '-1s' for --every: a time above zero such as 15s or "
       "500ms"},
      {{"--every", "1s"}, "option --every needs --metrics"},
      {{"--buckets", "1"}, "option --buckets needs --metrics or --listen"},
      {{"--window", "5m"}, "option --window needs --metrics or --listen"},
      {{"--metrics", "m", "--window", "999ms"},
       "invalid duration '999ms' for --window: a time from 1s to 24h in "
       "whole milliseconds, such as 5m"},
      {{"--metrics", "m", "--window", "24h1ms"},
       "invalid duration '24h1ms' for --window: a time from 1s to 24h in "
       "whole milliseconds, such as 5m"},
      {{"--metrics", "m", "--window", "1.0005s"},
       "invalid duration '1.0005s' for --window: a time from 1s to 24h in "
       "whole milliseconds, such as 5m"},
      {{"--metrics", "m", "--window", "300"},
       "invalid duration '300' for --window: a time from 1s to 24h in "
       "whole milliseconds, such as 5m"},
      {{"--metrics", "m", "--buckets", "0"},
       "invalid buckets '0': bucket bound \"0\" is not above zero"},
#ifdef FERROW_HAVE_LISTEN
      {{"--listen", "host:80"},
       "invalid address 'host:80' for --listen: \"host\" is not an IPv4 "
       "address (names are not taken)"},
#else
      {{"--listen", "80"}, "unknown option --listen"},
#endif
      {{"a", "b"}, "more than one input file"},
      // '=' after a letter is no separator here: it is the value's first
      // character, or a letter of its own.
      {{"-w=40"}, "invalid width '=40': a number from 20 to 1000"},
      {{"-q=1"}, "unknown option -="},
      {{"-qw"}, "option -w needs a value"},
      {{"-wq"}, "invalid width 'q': a number from 20 to 1000"},
      {{"--max-loss=1=2"}, "invalid loss '1=2': a per cent from 0 to 100"},
      {{"--help=true"}, "option --help takes no value"},
      {{"---x"}, "unknown option ---x"},
      {{"---x=1"}, "unknown option ---x"},
      {{"--=x"}, "unknown option --"},
      {{"-test.v"}, "unknown option -t"},
      // Faults are found left to right, a bad value as early as a bad name.
      {{"-w", "1", "--bogus"}, "invalid width '1': a number from 20 to 1000"},
      {{"--bogus", "-w", "1"}, "unknown option --bogus"},
      {{"-q", "--svg=", "--svg"}, "the SVG file name is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Options o;
    base::Status error = ParseOptions(c.args, o);
    // EXPECT rather than ASSERT, so a row that is wrongly accepted does not keep the remaining
    // rows from being checked.
    EXPECT_FALSE(error.Ok());
    EXPECT_EQ(error.Message(), c.error);
  }
}

}  // namespace
}  // namespace ferrow_stats
