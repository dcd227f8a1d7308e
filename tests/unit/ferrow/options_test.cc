/*
 * Checks ferrow's command line from words to settings: RegisterOptions ties each option to a field
 * of a Settings, ParseArgs fills them, and the values, the leftover words or the exact error text
 * are compared. The tables run one command line per row through ParseLine, which starts from fresh
 * defaults each time. The usage listing is built from the same options, with the values the
 * Settings held at registration as its defaults. The last test goes one level down to
 * flags::ScanArgs, with a small table of its own.
 */
#include "ferrow/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flags/grammar.h"

namespace ferrow {
namespace {

using flags::Option;
using flags::ParseArgs;
using flags::UsageText;

// The tests read s and positional after a success and err after a failure.
struct Parsed {
  bool ok;
  Settings s;
  std::vector<std::string> positional;
  std::string err;
};

Parsed ParseLine(const std::vector<std::string>& args) {
  Parsed p;
  // The options write into p.s through the pointer given here, so p must stay where it is until
  // ParseArgs is done.
  const std::vector<Option> options = RegisterOptions(&p.s);
  const base::Status parsed = ParseArgs(options, args, &p.positional);
  p.ok = parsed.Ok();
  p.err = parsed.Message();
  return p;
}

// The brackets show where each word begins and ends, so that even an empty one is visible: "-" and
// "" give [-][].
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "[" + s + "]";
  return out;
}

TEST(ParseArgsTest, Defaults) {
  const Parsed p = ParseLine({});
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.s.help || p.s.version || p.s.infinite || p.s.ipv6 || p.s.fast);
  EXPECT_EQ(p.s.count, 4);
  EXPECT_EQ(p.s.timeout_ns, 2000000000);
  EXPECT_TRUE(p.positional.empty());
}

// Each row parses without error; the fields it names must come out as given.
TEST(ParseArgsTest, AcceptedLines) {
  // Fields left out keep the defaults.
  const struct {
    // A group of letters is read from the left: in -tc3 the boolean t is set and c takes the rest,
    // 3, as its value. An '=' after a letter is a separator when something follows it, so -c=5
    // means 5.
    std::vector<std::string> args;
    // A boolean takes a value only after '=', so --fast false sets fast and leaves false as a
    // positional word. count takes the next word whatever it looks like, which is how -c -5 gives
    // -5.
    std::int64_t count = 4;
    bool infinite = false;
    bool fast = false;
    bool ipv6 = false;
    bool help = false;
    bool version = false;
    // The first -- ends the options and is dropped; a second one is an ordinary word, as is -443
    // after it.
    std::string positional = "";
  } cases[] = {
      {.args = {"-c", "5"}, .count = 5},
      {.args = {"-c5"}, .count = 5},
      {.args = {"-c=5"}, .count = 5},
      {.args = {"--count", "5"}, .count = 5},
      {.args = {"--count=5"}, .count = 5},
      {.args = {"-c", "5", "-c", "7"}, .count = 7},
      {.args = {"-c", "5", "H", "-c", "7"}, .count = 7, .positional = "[H]"},
      {.args = {"-c", "-5"}, .count = -5},
      {.args = {"--count", "-5"}, .count = -5},
      {.args = {"--count=0x10"}, .count = 16},
      {.args = {"-tf"}, .infinite = true, .fast = true},
      {.args = {"-6t"}, .infinite = true, .ipv6 = true},
      {.args = {"-tc", "3"}, .count = 3, .infinite = true},
      {.args = {"-tc3"}, .count = 3, .infinite = true},
      {.args = {"-v=false"}},
      {.args = {"--version=false"}},
      {.args = {"-f", "--fast=false"}},
      {.args = {"--infinite=0", "-t=F"}},
      {.args = {"--fast", "false", "H"},
       .fast = true,
       .positional = "[false][H]"},
      {.args = {"-h", "-v"}, .help = true, .version = true},
      {.args = {"-", ""}, .positional = "[-][]"},
      {.args = {"H", "--", "-c", "3"}, .positional = "[H][-c][3]"},
      {.args = {"--", "--", "-443"}, .positional = "[--][-443]"},
      {.args = {"-test.v", "H"}, .positional = "[H]"},
      {.args = {"-ttest.v"}, .infinite = true},
      {.args = {"-test.bogus=1"}},
      {.args = {"H", "80", "-c", "10"}, .count = 10, .positional = "[H][80]"},
  };
  // Where the rest of a group begins with test. it is dropped unread: -test.v sets nothing, while
  // -ttest.v sets infinite by its first t and drops the remainder. Options and positional words
  // may be mixed, and the last value given wins, so -c 5 H -c 7 gives 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const Parsed p = ParseLine(c.args);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.s.count, c.count);
    EXPECT_EQ(p.s.infinite, c.infinite);
    EXPECT_EQ(p.s.fast, c.fast);
    EXPECT_EQ(p.s.ipv6, c.ipv6);
    EXPECT_EQ(p.s.help, c.help);
    EXPECT_EQ(p.s.version, c.version);
    EXPECT_EQ(Join(p.positional), c.positional);
  }
}

// The parser sets no lower bound: -1s is accepted and stored as -1'000'000'000 ns, just as a
// negative count is.
TEST(ParseArgsTest, TimeoutValue) {
  const Parsed p = ParseLine({"-s", "1.5s"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.s.timeout_ns, 1500000000);
  const Parsed q = ParseLine({"--timeout=-1s"});
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.s.timeout_ns, -1000000000);
}

// The first fault from the left is the one told: --bogus --other -c names only --bogus, and a -h
// before it changes nothing. Long names must be complete and in their own case, so --coun and
// --Help are unknown.
TEST(ParseArgsTest, Errors) {
  const std::string int_syntax = "integer: parsing \"";
  const struct {
    // The group quoted in a message begins at the letter at fault: -timeout sets t and then
    // reports 'i' in -imeout. A letter outside ASCII is told by its first byte alone, so c3
    // appears as the character U+00C3, which is c3 83 in UTF-8.
    std::vector<std::string> args;
    // With nothing after its '=', -c= takes the sign itself as the value, whereas --count= gives
    // an empty one. 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so
    // it is out of range rather than bad syntax.
    std::string want;
  } cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus", "--other", "-c"}, "unknown flag: --bogus"},
      {{"-h", "--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"--Help"}, "unknown flag: --Help"},
      {{"--coun", "5"}, "unknown flag: --coun"},
      {{"--c"}, "unknown flag: --c"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"H", "-c"}, "flag needs an argument: 'c' in -c"},
      {{"-tc"}, "flag needs an argument: 'c' in -c"},
      {{"H", "--count"}, "flag needs an argument: --count"},
      {{"--timeout"}, "flag needs an argument: --timeout"},
      {{"-H"}, "unknown shorthand flag: 'H' in -H"},
      {{"-tx"}, "unknown shorthand flag: 'x' in -x"},
      {{"-timeout"}, "unknown shorthand flag: 'i' in -imeout"},
      {{"-help"}, "unknown shorthand flag: 'e' in -elp"},
      {{"-testing"}, "unknown shorthand flag: 'e' in -esting"},
      {{"-t="}, "unknown shorthand flag: '=' in -="},
      {{"-ffalse"}, "unknown shorthand flag: 'a' in -alse"},
      {{"-1"}, "unknown shorthand flag: '1' in -1"},
      {{"-443"}, "unknown shorthand flag: '4' in -443"},
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},
      {{"-'"}, "unknown shorthand flag: '\\'' in -'"},
      {{"-count", "5"},
       "invalid argument \"ount\" for \"-c, --count\" flag: " + int_syntax +
           "ount\": invalid syntax"},
      {{"-c", "abc"},
       "invalid argument \"abc\" for \"-c, --count\" flag: " + int_syntax +
           "abc\": invalid syntax"},
      {{"-c", "-t"},
       "invalid argument \"-t\" for \"-c, --count\" flag: " + int_syntax +
           "-t\": invalid syntax"},
      {{"--count", "--fast"},
       "invalid argument \"--fast\" for \"-c, --count\" flag: " + int_syntax +
           "--fast\": invalid syntax"},
      {{"--count=1=2"},
       "invalid argument \"1=2\" for \"-c, --count\" flag: " + int_syntax +
           "1=2\": invalid syntax"},
      {{"--count="},
       "invalid argument \"\" for \"-c, --count\" flag: " + int_syntax +
           "\": invalid syntax"},
      {{"-c="},
       "invalid argument \"=\" for \"-c, --count\" flag: " + int_syntax +
           "=\": invalid syntax"},
      {{"-c", "9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"-c, --count\" flag: " +
           int_syntax + "9223372036854775808\": value out of range"},
      {{"-v", "-c", "x"},
       "invalid argument \"x\" for \"-c, --count\" flag: " + int_syntax +
           "x\": invalid syntax"},
      {{"--ipv6=yes"},
       "invalid argument \"yes\" for \"-6, --ipv6\" flag: boolean: parsing "
       "\"yes\": invalid syntax"},
      {{"-f=\t"},
       "invalid argument \"\\t\" for \"-f, --fast\" flag: boolean: parsing "
       "\"\\t\": invalid syntax"},
      {{"-s", "5"},
       "invalid argument \"5\" for \"-s, --timeout\" flag: time: missing unit "
       "in duration \"5\""},
      {{"--timeout=2\xc2\xb5"},
       "invalid argument \"2\xc2\xb5\" for \"-s, --timeout\" flag: time: "
       "unknown unit \"\\xc2\\xb5\" in duration \"2\\xc2\\xb5\""},
  };
  // One message can quote the same value in two ways: for --timeout=2\xc2\xb5 the flag's part
  // keeps the UTF-8 bytes, while the duration's part writes them as \x escapes.
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const Parsed p = ParseLine(c.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, c.want);
  }
}

// The options are listed by long name, and the help texts start three spaces after the widest
// entry, --timeout duration, so a wider one would move every row. The program's path is printed as
// given, and a boolean that is false shows no default.
TEST(UsageTextTest, ExactListing) {
  Settings s;
  const std::string want =
      "Usage of /some/where/ferrow.bin:\n"
      "  -c, --count int          Number of probes (default 4)\n"
      "  -f, --fast               Fast mode; reduce delay between successful "
      "probes\n"
      "  -h, --help               Show help\n"
      "  -t, --infinite           Infinite probes\n"
      "  -6, --ipv6               Use IPv6; requires domain name\n"
      "  -s, --timeout duration   Timeout (default 2s)\n"
      "  -v, --version            Show version\n";
  EXPECT_EQ(UsageText("/some/where/ferrow.bin", RegisterOptions(&s)), want);
}

TEST(UsageTextTest, HidesZeroDefaults) {
  Settings s;
  s.count = 0;
  s.timeout_ns = 0;
  const std::string usage = UsageText("x", RegisterOptions(&s));
  EXPECT_NE(usage.find("Number of probes\n"), std::string::npos);
  EXPECT_NE(usage.find("Timeout\n"), std::string::npos);
  // Defaults are read from s when RegisterOptions runs, so the new values need a second call. A
  // negative count is not zero and is shown; 1'500'000 ns prints as 1.5ms.
  s.count = -3;
  s.timeout_ns = 1500000;
  const std::string other = UsageText("x", RegisterOptions(&s));
  EXPECT_NE(other.find("Number of probes (default -3)\n"), std::string::npos);
  EXPECT_NE(other.find("Timeout (default 1.5ms)\n"), std::string::npos);
}

// The grammar under the dialect and arities no program's table shows it
// with: a flag that takes no value and a boolean beside it, both with and
// without '=' after a letter.
TEST(ScanArgsTest, ArityAndDialect) {
  using flags::Arity;
  // The order matters, as Item::option is an index into this table. Each letter in the second
  // column is a short name by itself, so b and B both mean bool.
  const flags::Spelling table[] = {{"quiet", "q", Arity::kNone},
                                   {"bool", "bB", Arity::kOptional},
                                   {"width", "w", Arity::kRequired}};
  // The dialects differ over '=' after a letter. In -b=no, plain takes the sign for one more
  // letter, an unknown one, while equals reads no as the value. Where a value is required, plain
  // keeps the sign in it: -Bw=1 gives width the value =1.
  const flags::Dialect plain{};
  const flags::Dialect equals{.short_equals = true};
  // Indexed by the numeric value of Fault::kind, so these words must stay in the order of that
  // enum.
  const char* const kinds[] = {"syntax", "long", "short", "missing", "flag"};
  const struct {
    std::vector<std::string> args;
    flags::Dialect dialect;
    std::string want;  // the items, then the fault's kind, name and group
  } cases[] = {
      {{"-qbB", "x"}, plain, "quiet bool bool (x)"},
      {{"--bool=", "-b=no"}, equals, "bool= bool=no"},
      {{"-b=no"}, plain, "bool short -= =no"},
      {{"-Bw=1", "-w", "-q"}, plain, "bool width==1 width=-q"},
      {{"-qw=1", "--bool"}, equals, "quiet width=1 bool"},
      {{"-bq=1"}, equals, "bool flag -q q=1"},
      {{"--quiet="}, equals, "flag --quiet"},
      {{"-q", "--", "-q"}, plain, "quiet (-q)"},
      {{"a", "-qx"}, plain, "(a) quiet short -x x"},
      {{"-bw"}, equals, "bool missing -w w"},
      {{"-w", "1", "--width"}, plain, "width=1 missing --width"},
      {{"--wid=1"}, plain, "long --wid"},
      {{"---quiet=1"}, plain, "syntax ---quiet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args));
    // Items read before a fault are kept beside it: a -qx yields (a) and quiet, and then the fault
    // for x.
    const flags::Scan scan = flags::ScanArgs(table, c.dialect, c.args);
    std::string got;
    for (const flags::Item& item : scan.items) {
      if (!got.empty()) got += ' ';
      // This has to come before the table is indexed, because kPositional stands for no row of it.
      if (item.option == flags::Item::kPositional) {
        got += "(" + item.value + ")";
        continue;
      }
      got += table[item.option].long_name;
      // has_value tells an empty value from none at all: --bool= prints as bool=, --bool as bool.
      if (item.has_value) got += "=" + item.value;
    }
    if (scan.fault) {
      const flags::Fault& f = *scan.fault;
      if (!got.empty()) got += ' ';
      got += std::string(kinds[static_cast<int>(f.kind)]) + " " + f.name;
      // Only a fault inside a group of letters has a group; one in a long option, such as missing
      // --width, leaves it empty.
      if (!f.group.empty()) got += " " + f.group;
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace ferrow
