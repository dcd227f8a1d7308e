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
  return *probe::ParseTargetKey(text).key;
}

TargetEntry E(const char* key, Labels labels = {}) {
  return {K(key), std::move(labels)};
}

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<std::vector<TargetEntry>> got =
        ParseTargets(c.text, false, "t");
    ASSERT_TRUE(got.Ok()) << got.Message();
    EXPECT_EQ(*got, c.want);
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<std::vector<TargetEntry>> got =
        ParseTargets(c.text, true, "t.json");
    ASSERT_TRUE(got.Ok()) << got.Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(TargetsFileTest, Rejected) {
  const std::string long_value(257, 'v');
  std::string many = "a:1";
  for (int i = 0; i < 17; ++i)
    many.append(" l").append(std::to_string(i)).append("=v");
  std::string many_json = R"([{"targets": ["a:1"], "labels": {)";
  for (int i = 0; i < 17; ++i) {
    many_json.append(i ? ",\"l" : "\"l")
        .append(std::to_string(i))
        .append("\": \"v\"");
  }
  many_json += "}}]";
  const struct {
    std::string text;
    bool json;
    const char* error;
  } cases[] = {
      {"a:1\n\nx:y\n", false, "f:3: bad target \"x:y\""},
      {"a:1 env", false, "f:1: bad label \"env\""},
      {"a:1 =v", false, "f:1: bad label name \"\""},
      {"a:1 1a=v", false, "f:1: bad label name \"1a\""},
      {"a:1 a-b=v", false, "f:1: bad label name \"a-b\""},
      {"a:1 __x=v", false, "f:1: bad label name \"__x\""},
      {"a:1 target=v", false, "f:1: reserved label name \"target\""},
      {"a:1 reason=v", false, "f:1: reserved label name \"reason\""},
      {"a:1 le=v", false, "f:1: reserved label name \"le\""},
      {"a:1 quantile=v", false, "f:1: reserved label name \"quantile\""},
      {"a:1 address=v", false, "f:1: reserved label name \"address\""},
      {"a:1 env=", false, "f:1: bad label \"env=\""},
      {"a:1 env=\x01", false, "f:1: bad label \"env=\\x01\""},
      {"a:1 env=\xff", false, "f:1: bad label \"env=\\xff\""},
      {"a:1 env=a env=b", false, "f:1: label \"env\" repeated"},
      {"a:1 k=" + long_value, false, "f:1: label \"k\" longer than 256 bytes"},
      {"a:1 k=" + long_value.substr(1), false, nullptr},
      {"a:1 " + std::string(129, 'n') + "=v", false,
       "f:1: a label name longer than 128 bytes"},
      {"a:1 " + std::string(128, 'n') + "=v", false, nullptr},
      {"a:1\n127.1:80\n", false,
       "f:2: bad target \"127.1:80\": a numeric host must be a dotted quad "
       "such as 192.0.2.1"},
      {many, false, "f:1: more than 16 labels"},
      {"# x\na:1\nb:2\n a:1 k=v", false,
       "f:4: target \"a:1\" repeated (first on line 2)"},
      {"a:1\r\nb:2 x\r\n", false, "f:2: bad label \"x\""},
      // JSON.
      {"", true,
       "f:1: bad JSON: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"[\n{\"targets\": [\"a:1\",]}]", true,
       "f:2: bad JSON: syntax error while parsing value - unexpected ']'; "
       "expected '[', '{', or a literal"},
      {"[\n\n\"\xff\"]", true,
       "f:3: bad JSON: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte"},
      {"{}", true, "f:1: not a list of target groups"},
      {"[\n1]", true, "f:2: a target group is not an object"},
      {"[{\"targets\": \"a:1\"}]", true,
       "f:1: \"targets\" is not a list of strings"},
      {"[{\"targets\": [\n\"a:1\",\n2]}]", true,
       "f:3: \"targets\" is not a list of strings"},
      {"[{\"targets\": [\"a:1\",\n\"x:y\"]}]", true, "f:2: bad target \"x:y\""},
      {"[{\"targets\": [\"2130706433:80\"]}]", true,
       "f:1: bad target \"2130706433:80\": a numeric host must be a dotted "
       "quad such as 192.0.2.1"},
      {"[{\"labels\": {\"" + std::string(129, 'n') + "\": \"v\"}}]", true,
       "f:1: a label name longer than 128 bytes"},
      {"[{\"targets\": [\"a:1\"]},\n{\"targets\": [\"a:1\"]}]", true,
       "f:2: target \"a:1\" repeated (first on line 1)"},
      {"[{\"labels\": []}]", true, "f:1: \"labels\" is not an object"},
      {"[{\"labels\": {\"k\": 1}}]", true, "f:1: label \"k\" is not a string"},
      {"[{\"labels\": {\n\"a-b\": \"v\"}}]", true,
       "f:2: bad label name \"a-b\""},
      {"[{\"labels\": {\"target\": \"v\"}}]", true,
       "f:1: reserved label name \"target\""},
      {"[{\"labels\": {\"k\": \"a b\"}}]", true,
       "f:1: bad value of label \"k\""},
      {"[{\"labels\": {\"k\": \"" + long_value + "\"}}]", true,
       "f:1: label \"k\" longer than 256 bytes"},
      {"[{\"labels\": {\"k\": \"v\", \"k\": \"w\"}}]", true,
       "f:1: label \"k\" repeated"},
      {many_json, true, "f:1: more than 16 labels"},
      {"[{\"targets\": [], \"targets\": []}]", true,
       "f:1: key \"targets\" repeated"},
      {"[{\"target\": []}]", true, "f:1: unknown key \"target\""},
      {"[] []", true,
       "f:1: bad JSON: syntax error while parsing value - "
       "unexpected '['; expected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<std::vector<TargetEntry>> got =
        ParseTargets(c.text, c.json, "f");
    if (c.error == nullptr) {
      EXPECT_TRUE(got.Ok()) << got.Message();
      continue;
    }
    EXPECT_FALSE(got.Ok());
    EXPECT_EQ(got.Message(), c.error);
  }
}

TEST(TargetsFileTest, MostTargets) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    std::string text = json ? "[{\"targets\": [\n" : "";
    for (int i = 1; i <= 4; ++i) {
      std::string key = "h";
      key.append(std::to_string(i)).append(":1");
      text += json ? (i > 1 ? ",\"" : "\"") + key + "\"\n" : key + "\n";
    }
    if (json) text += "]}]";
    base::Result<std::vector<TargetEntry>> got =
        ParseTargets(text, json, "f", 4);
    ASSERT_TRUE(got.Ok()) << got.Message();
    EXPECT_EQ(got->size(), 4u);
    got = ParseTargets(text, json, "f", 3);
    EXPECT_FALSE(got.Ok());
    EXPECT_EQ(got.Message(),
              json ? "f:5: more than 3 targets" : "f:4: more than 3 targets");
    // The command line's count too.
    got = ParseTargets(text, json, "f", 4, {K("c:1")});
    EXPECT_FALSE(got.Ok());
    EXPECT_EQ(got.Message(),
              json ? "f:5: more than 4 targets" : "f:4: more than 4 targets");
  }
}

TEST(TargetsFileTest, NotTheCommandLineAgain) {
  for (const bool json : {false, true}) {
    const char* text =
        json ? "[{\"targets\": [\"b:1\",\n\"a:1\"]}]" : "b:1\na:1\n";
    const base::Result<std::vector<TargetEntry>> got =
        ParseTargets(text, json, "f", 10, {K("a:1")});
    EXPECT_FALSE(got.Ok());
    EXPECT_EQ(got.Message(),
              "f:2: target \"a:1\" repeated (first on the command line)");
  }
}

TEST(TargetsFileTest, RenderedLabels) {
  EXPECT_EQ(RenderLabels({}), "");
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
  const std::size_t fleet_series =
      metrics::SeriesPerTarget(metrics::FleetBuckets().size(), MetricsPage());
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
    EXPECT_EQ(FleetFault(c.entries, "f", c.series), c.error ? c.error : "");
  }
}

}  // namespace
}  // namespace ferrow_exporter
