/*
 * Checks how lists of targets are read from plain lines, JSON and YAML, how mistakes are worded,
 * and when a fleet's labels would make too large a page. The table tests give ParseTargets a text
 * and a name to put before line numbers, then compare the entries with ones built by E, or the
 * joined mistakes by way of Told. ParseTargets starts afresh on a call, while a TargetsReader
 * carries the targets it has seen from one Read to the next. The YAML cases need
 * FERROW_TARGETS_YAML; without it a YAML text is answered with one mistake about the build.
 * Messages are compared word for word, so a change of wording has to be made here too.
 */
#include "ferrow_exporter/targets.h"

#include <gtest/gtest.h>

#include "ferrow_exporter/page.h"
#include "ferrow_exporter/targets_check.h"
#include "metrics/buckets.h"
#include "metrics/exposition.h"

#include <string>
#include <vector>

namespace ferrow_exporter {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// A key the test knows to be good.
probe::TargetKey K(const char* text) {
  // The key is taken without a check, so text must be a HOST:PORT that parses.
  return *probe::ParseTargetKey(text).key;
}

// Builds the entry a reading should give. Family 0 is what a target has when its file asks for no
// family; the line format's family=4 and family=6 give 4 and 6. Labels are compared in the order
// given, so the order of the list matters.
TargetEntry E(const char* key, Labels labels = {}, int family = 0) {
  return {K(key), std::move(labels), family};
}

constexpr TargetsFormat kLines = TargetsFormat::kLines;
constexpr TargetsFormat kJson = TargetsFormat::kJson;
constexpr TargetsFormat kYaml = TargetsFormat::kYaml;

// The mistakes of a reading one a line, or "" when it is good.
std::string Told(const TargetsRead& r) { return r.fault.Message(); }

// The expected lists are compared as vectors, so they check the order of the targets as well as
// their labels and family. Texts with no target in them, even wholly empty ones, are good readings
// here: refusing an empty fleet is left to FleetFault.
TEST(TargetsFileTest, LinesAccepted) {
  const struct {
    const char* text;
    std::vector<TargetEntry> want;
  } cases[] = {
      {"", {}},
      {"\n\n# only a comment\n   \t\n", {}},
      {"a:1\nb:2", {E("a:1"), E("b:2")}},
      {"\xEF\xBB\xBF"
       "a:1\r\nb:2\r\n",
       {E("a:1"), E("b:2")}},
      {"a:1 env=prod team=web\n",
       {E("a:1", Labels{{"env", "prod"}, {"team", "web"}})}},
      // The file's order, not sorted.
      {"a:1 z=1 a=2", {E("a:1", Labels{{"z", "1"}, {"a", "2"}})}},
      {"  a:1\tenv=prod   # a comment\r\n",
       {E("a:1", Labels{{"env", "prod"}})}},
      // '#' inside a word is no comment.
      {"a:1 tag=a#b", {E("a:1", Labels{{"tag", "a#b"}})}},
      {"a:1 url=x=y", {E("a:1", Labels{{"url", "x=y"}})}},
      {"[::1]:22 _x=\xc3\xa9t\xc3\xa9",
       {E("[::1]:22", Labels{{"_x", "\xc3\xa9t\xc3\xa9"}})}},
      {"a:1 k=\"\\", {E("a:1", Labels{{"k", "\"\\"}})}},
      // Its own family, no label on the page.
      {"a:1 family=6 env=x\nb:2 family=4",
       {E("a:1", Labels{{"env", "x"}}, 6), E("b:2", {}, 4)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TargetsRead got = ParseTargets(c.text, kLines, "t");
    // ASSERT_TRUE returns from the test, so the first case that does not parse ends the table,
    // with its mistakes printed by Told. The entries of a failed reading are empty and would say
    // nothing more.
    ASSERT_TRUE(got.Ok()) << Told(got);
    EXPECT_EQ(got.entries, c.want);
  }
}

TEST(TargetsFileTest, JsonAccepted) {
  const struct {
    const char* text;
    std::vector<TargetEntry> want;
  } cases[] = {
      {"[]", {}},
      {"\xEF\xBB\xBF[]", {}},
      {"[{}]", {}},
      {R"([{"targets": ["a:1", "b:2"]}])", {E("a:1"), E("b:2")}},
      {R"([{"targets": ["a:1"], "labels": {"env": "prod", "team": "web"}},
           {"labels": {"env": "dev"}, "targets": ["b:2"]}])",
       {E("a:1", Labels{{"env", "prod"}, {"team", "web"}}),
        E("b:2", Labels{{"env", "dev"}})}},
      // Prometheus' own labels go, and an empty value is no label.
      {R"([{"targets": ["a:1"],
            "labels": {"__meta_x": "1", "__address__": "x", "e": ""}}])",
       {E("a:1")}},
      {R"([{"targets": ["[2001:db8::1]:443"], "labels": {"k": "\"\u00e9"}}])",
       {E("[2001:db8::1]:443", Labels{{"k", "\"\xc3\xa9"}})}},
      // family is a label like any other here.
      {R"([{"targets": ["a:1"], "labels": {"family": "6"}}])",
       {E("a:1", Labels{{"family", "6"}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TargetsRead got = ParseTargets(c.text, kJson, "t.json");
    ASSERT_TRUE(got.Ok()) << Told(got);
    EXPECT_EQ(got.entries, c.want);
  }
}

#ifdef FERROW_TARGETS_YAML
// A group's labels go to its whole list of targets: a:1 and the IPv6 target both get env and team,
// b:2 of the next group just its own. Unlike JSON, where a number as a label value is a mistake,
// the plain scalar 5 is taken as the text "5", and a key with nothing after its colon is dropped
// like an empty value.
TEST(TargetsFileTest, YamlAccepted) {
  const struct {
    const char* text;
    std::vector<TargetEntry> want;
  } cases[] = {
      {"", {}},
      {"# nothing yet\n", {}},
      {"[]", {}},
      {"- targets: [a:1, 'b:2']\n", {E("a:1"), E("b:2")}},
      {"- targets:\n    - a:1\n    - \"[2001:db8::1]:443\"\n"
       "  labels:\n    env: prod\n    team: web\n"
       "- labels: {env: dev}\n  targets: [b:2]\n",
       {E("a:1", Labels{{"env", "prod"}, {"team", "web"}}),
        E("[2001:db8::1]:443", Labels{{"env", "prod"}, {"team", "web"}}),
        E("b:2", Labels{{"env", "dev"}})}},
      // Prometheus' own labels go, and an empty value is no label; a
      // scalar of another kind is its text.
      {"- targets: [a:1]\n  labels: {__meta_x: '1', e: '', f:, n: 5}\n",
       {E("a:1", Labels{{"n", "5"}})}},
      {"- targets: [a:1]\n  labels: {family: '4'}\n",
       {E("a:1", Labels{{"family", "4"}})}},
      // The JSON form is YAML too.
      {R"([{"targets": ["a:1"], "labels": {"k": "\u00e9"}}])",
       {E("a:1", Labels{{"k", "\xc3\xa9"}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TargetsRead got = ParseTargets(c.text, kYaml, "t.yml");
    ASSERT_TRUE(got.Ok()) << Told(got);
    EXPECT_EQ(got.entries, c.want);
  }
}
#endif

TEST(TargetsFileTest, Rejected) {
  // One byte past the 256 a label value may have. The table also uses substr(1) of it, which is
  // 256 bytes long and must be taken, so both sides of the limit are held.
  const std::string long_value(257, 'v');
  std::string many = "a:1";
  // Names l0 to l16 make 17 distinct labels, one past the limit of 16; distinct, so that the count
  // is the mistake told and not a repeated name.
  for (int i = 0; i < 17; ++i)
    many.append(" l").append(std::to_string(i)).append("=v");
  // The same 17 labels as a JSON group, since the limit holds for both formats.
  std::string many_json = R"([{"targets": ["a:1"], "labels": {)";
  for (int i = 0; i < 17; ++i) {
    // The comma goes before a label rather than after it, because JSON takes no trailing comma: i
    // = 0 adds "l0": "v" and i = 1 adds ,"l1": "v".
    many_json.append(i ? ",\"l" : "\"l")
        .append(std::to_string(i))
        .append("\": \"v\"");
  }
  many_json += "}}]";
  // The text is a std::string because some cases are joined from pieces, and the table has to own
  // the result. An error of nullptr marks a text that must be accepted, used for values right at a
  // limit.
  const struct {
    std::string text;
    TargetsFormat format;
    const char* error;
  } cases[] = {
      {"a:1\n\nx:y\n", kLines,
       "f:3: bad target \"x:y\": HOST:PORT, such as example.org:443 or "
       "[2001:db8::1]:443"},
      {"a:1 env", kLines, "f:1: bad label \"env\": labels are name=value"},
      {"a:1 =v", kLines,
       "f:1: bad label name \"\": a label name is [a-zA-Z_][a-zA-Z0-9_]*, not "
       "beginning with __"},
      {"a:1 1a=v", kLines,
       "f:1: bad label name \"1a\": a label name is [a-zA-Z_][a-zA-Z0-9_]*, "
       "not beginning with __"},
      {"a:1 a-b=v", kLines,
       "f:1: bad label name \"a-b\": a label name is [a-zA-Z_][a-zA-Z0-9_]*, "
       "not beginning with __"},
      {"a:1 __x=v", kLines,
       "f:1: bad label name \"__x\": a label name is [a-zA-Z_][a-zA-Z0-9_]*, "
       "not beginning with __"},
      {"a:1 target=v", kLines,
       "f:1: reserved label name \"target\": target, reason, le, quantile and "
       "address are the page's own"},
      {"a:1 reason=v", kLines,
       "f:1: reserved label name \"reason\": target, reason, le, quantile and "
       "address are the page's own"},
      {"a:1 le=v", kLines,
       "f:1: reserved label name \"le\": target, reason, le, quantile and "
       "address are the page's own"},
      {"a:1 quantile=v", kLines,
       "f:1: reserved label name \"quantile\": target, reason, le, quantile "
       "and address are the page's own"},
      {"a:1 address=v", kLines,
       "f:1: reserved label name \"address\": target, reason, le, quantile and "
       "address are the page's own"},
      {"a:1 env=", kLines, "f:1: label \"env\" has no value"},
      {"a:1 env=\x01", kLines,
       "f:1: bad label \"env=\\x01\": a label value is UTF-8 without spaces or "
       "control characters"},
      {"a:1 env=\xff", kLines,
       "f:1: bad label \"env=\\xff\": a label value is UTF-8 without spaces or "
       "control characters"},
      {"a:1 env=a env=b", kLines, "f:1: label \"env\" repeated"},
      {"a:1 k=" + long_value, kLines, "f:1: label \"k\" longer than 256 bytes"},
      {"a:1 k=" + long_value.substr(1), kLines, nullptr},
      {"a:1 " + std::string(129, 'n') + "=v", kLines,
       "f:1: a label name longer than 128 bytes"},
      {"a:1 " + std::string(128, 'n') + "=v", kLines, nullptr},
      {"a:1\n127.1:80\n", kLines,
       "f:2: bad target \"127.1:80\": a numeric host must be a dotted quad "
       "such as 192.0.2.1"},
      {many, kLines, "f:1: more than 16 labels"},
      {"# x\na:1\nb:2\n a:1 k=v", kLines,
       "f:4: target \"a:1\" repeated (first on line 2)"},
      {"a:1\r\nb:2 x\r\n", kLines,
       "f:2: bad label \"x\": labels are name=value"},
      // JSON.
      {"", kJson,
       "f:1: bad JSON: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"[\n{\"targets\": [\"a:1\",]}]", kJson,
       "f:2: bad JSON: syntax error while parsing value - unexpected ']'; "
       "expected '[', '{', or a literal"},
      {"[\n\n\"\xff\"]", kJson,
       "f:3: bad JSON: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte"},
      {"{}", kJson, "f:1: not a list of target groups"},
      {"[\n1]", kJson, "f:2: a target group is not an object"},
      {"[{\"targets\": \"a:1\"}]", kJson,
       "f:1: \"targets\" is not a list of strings"},
      {"[{\"targets\": [\n\"a:1\",\n2]}]", kJson,
       "f:3: \"targets\" is not a list of strings"},
      {"[{\"targets\": [\"a:1\",\n\"x:y\"]}]", kJson,
       "f:2: bad target \"x:y\": HOST:PORT, such as example.org:443 or "
       "[2001:db8::1]:443"},
      {"[{\"targets\": [\"2130706433:80\"]}]", kJson,
       "f:1: bad target \"2130706433:80\": a numeric host must be a dotted "
       "quad such as 192.0.2.1"},
      {"[{\"labels\": {\"" + std::string(129, 'n') + "\": \"v\"}}]", kJson,
       "f:1: a label name longer than 128 bytes"},
      {"[{\"targets\": [\"a:1\"]},\n{\"targets\": [\"a:1\"]}]", kJson,
       "f:2: target \"a:1\" repeated (first on line 1)"},
      {"[{\"labels\": []}]", kJson, "f:1: \"labels\" is not an object"},
      {"[{\"labels\": {\"k\": 1}}]", kJson, "f:1: label \"k\" is not a string"},
      {"[{\"labels\": {\n\"a-b\": \"v\"}}]", kJson,
       "f:2: bad label name \"a-b\": a label name is [a-zA-Z_][a-zA-Z0-9_]*, "
       "not beginning with __"},
      {"[{\"labels\": {\"target\": \"v\"}}]", kJson,
       "f:1: reserved label name \"target\": target, reason, le, quantile and "
       "address are the page's own"},
      {"[{\"labels\": {\"k\": \"a b\"}}]", kJson,
       "f:1: bad value of label \"k\": a label value is UTF-8 without spaces "
       "or control characters"},
      {"[{\"labels\": {\"k\": \"" + long_value + "\"}}]", kJson,
       "f:1: label \"k\" longer than 256 bytes"},
      {"[{\"labels\": {\"k\": \"v\", \"k\": \"w\"}}]", kJson,
       "f:1: label \"k\" repeated"},
      {many_json, kJson, "f:1: more than 16 labels"},
      {"[{\"targets\": [], \"targets\": []}]", kJson,
       "f:1: key \"targets\" repeated"},
      {"[{\"target\": []}]", kJson,
       "f:1: unknown key \"target\": a group has targets and labels"},
      // family= of the line format.
      {"a:1 family=5", kLines, "f:1: family must be 4 or 6, not \"5\""},
      {"a:1 family=", kLines, "f:1: family must be 4 or 6, not \"\""},
      {"a:1 family=4 family=4", kLines, "f:1: family repeated"},
#ifdef FERROW_TARGETS_YAML
      // YAML: its own syntax, then the same rules as JSON.
      {"- targets: [a:1\n", kYaml,
       "f:2: bad YAML: end of sequence flow not found"},
      {"a: 1\n", kYaml, "f:1: not a list of target groups"},
      {"- 1\n", kYaml, "f:1: a target group is not an object"},
      {"- targets: a:1\n", kYaml, "f:1: \"targets\" is not a list of strings"},
      {"- targets:\n  - [a:1]\n", kYaml,
       "f:2: \"targets\" is not a list of strings"},
      {"- labels: [a]\n", kYaml, "f:1: \"labels\" is not an object"},
      {"- labels: {k: [1]}\n", kYaml, "f:1: label \"k\" is not a string"},
      {"- target: []\n", kYaml,
       "f:1: unknown key \"target\": a group has targets and labels"},
      {"- targets: []\n  targets: []\n", kYaml,
       "f:2: key \"targets\" repeated"},
#else
      {"- targets: [a:1]\n", kYaml,
       "f: YAML targets files need a build with yaml-cpp"},
#endif
      {"[] []", kJson,
       "f:1: bad JSON: syntax error while parsing value - "
       "unexpected '['; expected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TargetsRead got = ParseTargets(c.text, c.format, "f");
    // A good reading has the empty message, so a nullptr error turned into "" lets one comparison
    // serve accepted and rejected cases alike.
    EXPECT_EQ(Told(got), c.error ? c.error : "");
    if (!got.Ok()) {
      EXPECT_TRUE(got.entries.empty());
    }
  }
}

TEST(TargetsFileTest, MostTargets) {
  for (const TargetsFormat format : {kLines, kJson}) {
    const bool json = format == kJson;
    SCOPED_TRACE(json);
    std::string text = json ? "[{\"targets\": [\n" : "";
    for (int i = 1; i <= 5; ++i) {
      std::string key = "h";
      key.append(std::to_string(i)).append(":1");
      // The key h1:1 becomes "h1:1" in JSON and later ones get a comma in front, as in ,"h2:1";
      // the line format has the bare key.
      text += json ? (i > 1 ? ",\"" : "\"") + key + "\"\n" : key + "\n";
    }
    if (json) text += "]}]";
    // Five targets with a limit of five: the limit itself is allowed.
    TargetsRead got = ParseTargets(text, format, "f", 5);
    ASSERT_TRUE(got.Ok()) << Told(got);
    EXPECT_EQ(got.entries.size(), 5u);
    // Told once, not for each target past it.
    got = ParseTargets(text, format, "f", 3);
    EXPECT_EQ(Told(got),
              json ? "f:5: more than 3 targets" : "f:4: more than 3 targets");
    // The command line's count too.
    got = ParseTargets(text, format, "f", 5, {K("c:1")});
    // c:1 takes one of the five places, so h5 becomes the sixth target and is told on its own
    // line, 5 or 6.
    EXPECT_EQ(Told(got),
              json ? "f:6: more than 5 targets" : "f:5: more than 5 targets");
  }
}

// Keys passed in from the command line count as already seen, and since they have no file or line
// the message names the command line instead.
TEST(TargetsFileTest, NotTheCommandLineAgain) {
  for (const TargetsFormat format : {kLines, kJson, kYaml}) {
    const char* text = format == kJson ? "[{\"targets\": [\"b:1\",\n\"a:1\"]}]"
                       : format == kYaml ? "- targets:\n  - b:1\n  - a:1\n"
                                         : "b:1\na:1\n";
    const std::string want =
        format == kYaml
            ? "f:3: target \"a:1\" repeated (first on the command line)"
            : "f:2: target \"a:1\" repeated (first on the command line)";
#ifndef FERROW_TARGETS_YAML
    // In a build without YAML the reading would give the mistake about the build, not the repeated
    // target.
    if (format == kYaml) continue;
#endif
    EXPECT_EQ(Told(ParseTargets(text, format, "f", 10, {K("a:1")})), want);
  }
}

// Every mistake of a file is told, in its order, each with its line and
// what was wanted, while the good lines around them are still read.
TEST(TargetsFileTest, AllMistakes) {
  const char* text =
      "a:1\n"
      "198.18.0.2 env=prod\n"
      "b:2 b\" env=\x01 1a=v\n"
      "c:3 family=5\n"
      "a:1\n"
      "d:4 env=ok\n";
  EXPECT_EQ(
      Told(ParseTargets(text, kLines, "f")),
      "f:2: bad target \"198.18.0.2\": HOST:PORT, such as example.org:443 or "
      "[2001:db8::1]:443\n"
      "f:3: bad label \"b\\\"\": labels are name=value\n"
      "f:3: bad label \"env=\\x01\": a label value is UTF-8 without spaces "
      "or control characters\n"
      "f:3: bad label name \"1a\": a label name is [a-zA-Z_][a-zA-Z0-9_]*, "
      "not beginning with __\n"
      "f:4: family must be 4 or 6, not \"5\"\n"
      "f:5: target \"a:1\" repeated (first on line 1)");
  // The line breaks fall inside the groups, so that a mistake has to carry the line of its own
  // string or key and not that of its group. The last a:1 is still a repeat, although the group
  // that first named it has bad labels.
  const char* json =
      "[{\"targets\": [\"a:1\",\n\"x\"],\n"
      " \"labels\": {\"1a\": \"v\",\n\"k\": \"a b\"}},\n"
      " {\"targets\": [\"a:1\"]}]";
  EXPECT_EQ(Told(ParseTargets(json, kJson, "f")),
            "f:2: bad target \"x\": HOST:PORT, such as example.org:443 or "
            "[2001:db8::1]:443\n"
            "f:3: bad label name \"1a\": a label name is "
            "[a-zA-Z_][a-zA-Z0-9_]*, not beginning with __\n"
            "f:4: bad value of label \"k\": a label value is UTF-8 without "
            "spaces or control characters\n"
            "f:5: target \"a:1\" repeated (first on line 1)");
}

// At most kMostMistakes are told; the rest are counted.
TEST(TargetsFileTest, MistakesBound) {
  for (const std::size_t bad :
       {kMostMistakes, kMostMistakes + 1, kMostMistakes + 7}) {
    SCOPED_TRACE(bad);
    std::string text;
    // One mistake a line, so the nth mistake is on line n.
    for (std::size_t i = 0; i < bad; ++i) text += "x\n";
    const TargetsRead got = ParseTargets(text, kLines, "f");
    ASSERT_EQ(got.fault.mistakes.size(), kMostMistakes);
    // The f:20 ties this text to a kMostMistakes of 20; another bound needs another number here.
    // The mistakes kept are the first ones, not the latest.
    EXPECT_EQ(got.fault.mistakes.back(),
              "f:20: bad target \"x\": HOST:PORT, such as example.org:443 "
              "or [2001:db8::1]:443");
    EXPECT_EQ(got.fault.more, bad - kMostMistakes);
    const std::string message = got.fault.Message();
    // Cuts out the last line of the message, which is where the count of untold mistakes goes.
    const std::string last = message.substr(message.rfind('\n') + 1);
    // With exactly 20 mistakes there is no counting line and the message ends in the 20th mistake.
    // With 21 it ends in "1 more mistake", singular, and with 27 in "7 more mistakes".
    EXPECT_EQ(last, bad == kMostMistakes       ? got.fault.mistakes.back()
                    : bad == kMostMistakes + 1 ? "... and 1 more mistake"
                                               : "... and 7 more mistakes");
  }
}

#ifdef FERROW_TARGETS_YAML
// The same groups in JSON and YAML: the same targets, the same mistakes
// on the same lines.
TEST(TargetsFileTest, YamlAsJson) {
  // The line breaks in a pair are placed so that the mistakes fall on the same lines in both. The
  // last pair differs on purpose: the JSON number 1 is no string, but YAML would take a plain 1 as
  // text, so a list stands in its place to give the same mistake.
  const struct {
    const char* json;
    const char* yaml;
  } cases[] = {
      {"[{\"targets\": [\"a:1\",\n\"x:y\"],\n\"labels\": {\"a-b\": \"v\"}}]",
       "- targets: [a:1,\n    'x:y']\n  labels: {a-b: v}\n"},
      {"[{\"targets\": [\"a:1\"], \"labels\": {\"target\": \"v\",\n"
       "\"k\": \"a b\", \"e\": \"\"}},\n{\"targets\": [\"a:1\"]}]",
       "- {targets: [a:1], labels: {target: v,\n    k: a b, e: ''}}\n"
       "- targets: [a:1]\n"},
      {"[{\"targets\": [\"127.1:80\"]}]", "- targets: ['127.1:80']\n"},
      {"[{\"labels\": {\"k\": 1}}]", "- labels: {k: [1]}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const TargetsRead json = ParseTargets(c.json, kJson, "f");
    const TargetsRead yaml = ParseTargets(c.yaml, kYaml, "f");
    // Without this, a pair that both sides accepted would pass the comparison below as two empty
    // messages.
    EXPECT_FALSE(json.Ok());
    EXPECT_EQ(Told(yaml), Told(json));
  }
}
#endif

// Several files read as one set: a target comes once across them all.
TEST(TargetsFileTest, AcrossFiles) {
  // The reader is given c:1 as the command line's key before it reads anything, and the first two
  // files differ in format to show that the set of seen targets is shared whatever the format.
  TargetsReader r(kMostTargets, {K("c:1")});
  r.Read("a:1\nb:2 env=x\n", kLines, "a.targets");
  r.Read("[{\"targets\": [\"d:4\"]}]", kJson, "b.json");
  // Checked between the reads, so that the mistakes compared at the end can come from the third
  // file alone.
  ASSERT_TRUE(r.Ok()) << r.Fault().Message();
  // Entries come in the order the files were read. c:1 is not among them: the command line's keys
  // serve to find repeats and to count, and are not handed back.
  EXPECT_EQ(r.Entries(),
            (std::vector<TargetEntry>{E("a:1"), E("b:2", Labels{{"env", "x"}}),
                                      E("d:4")}));
  // Tries the three ways to name the first place: the command line for c:1, the other file with
  // its line for b:2 and d:4, and just the line for e:5, which was first seen in this same file.
  r.Read("e:5\nc:1\nb:2\nd:4\ne:5\n", kLines, "c.targets");
  EXPECT_EQ(r.Fault().Message(),
            "c.targets:2: target \"c:1\" repeated (first on the command line)\n"
            "c.targets:3: target \"b:2\" repeated (first in a.targets:2)\n"
            "c.targets:4: target \"d:4\" repeated (first in b.json:1)\n"
            "c.targets:5: target \"e:5\" repeated (first on line 1)");
}

TEST(TargetsFileTest, RenderedLabels) {
  // A label brings its own leading comma, so no labels come to no text at all, with no stray comma
  // left over.
  EXPECT_EQ(RenderLabels({}), "");
  // Quotes and backslashes get a backslash in front: the five bytes a"b\c are written as seven.
  // FleetFault's sizes have to reckon with this growth.
  EXPECT_EQ(RenderLabels({{"env", "prod"}, {"q", "a\"b\\c"}}),
            ",env=\"prod\",q=\"a\\\"b\\\\c\"");
}

// A fleet of targets with labels l0, l1, ... whose values are value_bytes
// of fill (a quote is escaped to two bytes on the page).
std::vector<TargetEntry> Fleet(std::size_t targets, std::size_t value_bytes,
                               char fill = 'v', std::size_t labels = 4) {
  std::vector<TargetEntry> out;
  out.reserve(targets);
  for (std::size_t i = 0; i < targets; ++i) {
    // Appended, not added: g++ 12 sees an overlap in "h" + std::string.
    std::string key = "h";
    // The index makes the hosts differ, h0.example:1, h1.example:1 and so on, as in a real set
    // without repeats.
    key.append(std::to_string(i)).append(".example:1");
    TargetEntry e = E(key.c_str());
    for (std::size_t l = 0; l < labels; ++l) {
      std::string name = "l";
      name.append(std::to_string(l));
      e.labels.emplace_back(std::move(name), std::string(value_bytes, fill));
    }
    out.push_back(std::move(e));
  }
  return out;
}

TEST(FleetFaultTest, NoTargetsAndTheLabelsBound) {
  // Four labels `,lN="..."` of 250 bytes: 1 KiB a target; with 64 series,
  // 1024 targets are 64 MiB exactly.
  const std::size_t kSeries = 64;
  // The number of series a target has on the real page, for the last case. Its 245 MiB rests on
  // this number: 16 labels of 256 bytes come to 4,198 bytes with their names, so over 1,000
  // targets one more series adds about 4 MiB, and the expected text changes with the page.
  const std::size_t fleet_series =
      metrics::SeriesPerTarget(metrics::FleetBuckets().size(), MetricsPage());
  // A label takes 6 bytes besides its value: comma, two-letter name, equals sign and two quotes.
  // So 250 bytes make 256, and 125 quotes, doubled by escaping, make the same. Sizes told are
  // rounded up: one target more is 64 KiB past the bound and is told as 65 MiB, as is the 64.5 MiB
  // that 126 quotes give. Label bytes alone are counted, so 100,000 targets without labels pass.
  const struct {
    const char* what;
    std::vector<TargetEntry> entries;
    std::size_t series;
    const char* error;  // nullptr: taken
  } cases[] = {
      {"none", {}, kSeries, "f: no targets"},
      {"at the bound", Fleet(1024, 250), kSeries, nullptr},
      {"a target past it", Fleet(1025, 250), kSeries,
       "f: labels would make a page of 65 MiB, past 64 MiB"},
      {"a series past it", Fleet(1024, 250), kSeries + 1,
       "f: labels would make a page of 65 MiB, past 64 MiB"},
      // Quotes are escaped on the page: counted as it writes them.
      {"escaped to the bound", Fleet(1024, 125, '"'), kSeries, nullptr},
      {"escaped past it", Fleet(1024, 126, '"'), kSeries,
       "f: labels would make a page of 65 MiB, past 64 MiB"},
      {"the largest fleet, no labels", Fleet(100'000, 0, 'v', 0), kSeries,
       nullptr},
      {"16 labels of 256 bytes on 1,000 targets", Fleet(1000, 256, 'v', 16),
       fleet_series, "f: labels would make a page of 245 MiB, past 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // As in the tables above, FleetFault's empty text means the fleet is taken, which nullptr
    // stands for here.
    EXPECT_EQ(FleetFault(c.entries, "f", c.series), c.error ? c.error : "");
  }
}

}  // namespace
}  // namespace ferrow_exporter
