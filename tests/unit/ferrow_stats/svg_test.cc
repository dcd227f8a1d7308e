#include "ferrow_stats/svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ferrow_stats/tally.h"
#include "unit/ferrow_stats/fixture.h"

namespace ferrow_stats {
namespace {

constexpr std::int64_t F = kFailed;

// `probes` in one run, or a run starting before each index in `starts`.
std::string Draw(const std::vector<std::int64_t>& probes,
                 const std::vector<std::size_t>& starts = {},
                 const std::string& title = "t") {
  return Svg(SummaryOf(probes), SeriesOf(probes, starts), title);
}

std::vector<std::string> All(const std::string& text, const std::regex& re,
                             int group = 1) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[group]);
  }
  return out;
}

// Every name="value" in the document. By hand: std::regex recurses once a
// character and long paths overflow the stack.
std::vector<std::pair<std::string, std::string>> Attributes(
    const std::string& svg) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t at = svg.find("=\""); at != std::string::npos;
       at = svg.find("=\"", at + 2)) {
    std::size_t begin = at;
    while (begin > 0 &&
           (std::isalnum(static_cast<unsigned char>(svg[begin - 1])) != 0 ||
            svg[begin - 1] == '-')) {
      --begin;
    }
    const std::size_t end = svg.find('"', at + 2);
    out.emplace_back(svg.substr(begin, at - begin),
                     svg.substr(at + 2, end - at - 2));
    at = end - 1;
  }
  return out;
}

// A whole decimal number, finite, in fixed notation.
bool Finite(const std::string& text) {
  if (text.empty() ||
      text.find_first_not_of("-.0123456789") != std::string::npos) {
    return false;
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(v);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The labels of the series' time axis: right-aligned, in the upper panel.
std::vector<std::string> TimeLabels(const std::string& svg) {
  std::vector<std::string> out;
  const std::regex re(
      "<text x=\"[0-9.]+\" y=\"([0-9.]+)\" text-anchor=\"end\">([^<]*)<");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re);
       it != std::sregex_iterator(); ++it) {
    if (std::stod((*it)[1]) < 340) out.push_back((*it)[2]);
  }
  return out;
}

std::vector<std::int64_t> Spread(std::int64_t low, std::int64_t high,
                                 int count) {
  std::vector<std::int64_t> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(low + (high - low) * i / std::max(1, count - 1));
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<std::int64_t> probes;
  std::vector<std::size_t> starts;
};

std::vector<Case> Cases() {
  std::vector<std::int64_t> long_run;
  for (int i = 0; i < 300'000; ++i) {
    long_run.push_back(i % 101 == 0 ? F : 9000 + i % 3000);
  }
  std::vector<std::int64_t> busy;  // counts in the millions
  for (int i = 0; i < 2'000'000; ++i) busy.push_back(1000 + i % 2);
  return {
      {"one reply", {1500}, {}},
      {"one failure", {F}, {}},
      {"all failed", {F, F, F}, {}},
      {"every reply 0.000 ms", {0, 0, F, 0}, {}},
      {"one microsecond apart", {1000, 1001, 1000}, {}},
      {"over a second", Spread(1'000'000, 1'080'000, 50), {}},
      {"minutes", Spread(10, 600'000'000, 30), {}},
      {"runs", Spread(1000, 5000, 100), {30, 60}},
      {"long run", long_run, {100'000}},
      {"millions of replies", busy, {}},
  };
}

// Whatever the input: no NaN, infinity or exponent, every number finite,
// every label inside the picture.
TEST(SvgTest, FiniteAndInside) {
  const std::regex text(
      "<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"( text-anchor=\"(\\w+)\")?"
      "( font-size=\"(\\d+)\")?( textLength=\"([0-9.]+)\"[^>]*)?>([^<]*)</"
      "text>");
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string svg = Draw(c.probes, c.starts);
    std::string lower = svg;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(lower.find("nan"), std::string::npos);
    EXPECT_EQ(lower.find("inf"), std::string::npos);
    EXPECT_EQ(lower.find("e+"), std::string::npos);
    EXPECT_EQ(lower.find("e-0"), std::string::npos);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        svg, m, std::regex("viewBox=\"0 0 ([0-9.]+) ([0-9.]+)\"")));
    const double width = std::stod(m[1]), height = std::stod(m[2]);
    for (const auto& [name, value] : Attributes(svg)) {
      SCOPED_TRACE(name + "=" + value.substr(0, 200));
      if (name == "d" || name == "points") {
        // Numbers after commands, spaces and commas.
        std::size_t at = 0;
        while ((at = value.find_first_not_of("MLHVmlhv ,", at)) !=
               std::string::npos) {
          const std::size_t end = value.find_first_of("MLHVmlhv ,", at);
          ASSERT_TRUE(Finite(value.substr(at, end - at)));
          at = end;
        }
      } else if (std::string(" x y cx cy r width height textLength ")
                         .find(" " + name + " ") != std::string::npos &&
                 value.back() != '%') {
        ASSERT_TRUE(Finite(value));
      }
    }

    int texts = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text);
         it != std::sregex_iterator(); ++it) {
      const auto& t = *it;
      ++texts;
      const double x = std::stod(t[1]), y = std::stod(t[2]);
      const std::string anchor = t[4].matched ? t[4].str() : "start";
      const double size = t[6].matched ? std::stod(t[6]) : 12;
      // About 0.56 em a character for a sans-serif face, or the length
      // the text is squeezed to.
      const double w =
          t[8].matched ? std::stod(t[8]) : 0.56 * size * t[9].str().size();
      const double left = anchor == "end"      ? x - w
                          : anchor == "middle" ? x - w / 2
                                               : x;
      EXPECT_GE(left, 0) << t[0];
      // Axis labels clear the rotated axis titles around x = 18.
      if (anchor == "end") {
        EXPECT_GE(left, 25) << t[0];
      }
      EXPECT_LE(left + w, width) << t[0];
      EXPECT_GE(y - size, 0) << t[0];
      EXPECT_LE(y, height) << t[0];
    }
    EXPECT_GT(texts, 5);
    EXPECT_NE(svg.find("translate(18 "), std::string::npos);
  }
}

// Labels in ms with as many decimals as the step needs, the same for each.
TEST(SvgTest, TimeAxisLabels) {
  const struct {
    const char* name;
    std::vector<std::int64_t> probes;
    std::vector<std::string> labels;
  } cases[] = {
      {"over a second", {1'000'000, 1'080'000}, {"0", "500", "1000", "1500"}},
      {"tens of ms", {10'522, 35'159}, {"0", "10", "20", "30", "40"}},
      {"below a ms", {400, 800}, {"0.0", "0.2", "0.4", "0.6", "0.8"}},
      {"tens of microseconds",
       {20, 45},
       {"0.00", "0.01", "0.02", "0.03", "0.04", "0.05"}},
      {"a few microseconds", {1, 3}, {"0.000", "0.001", "0.002", "0.003"}},
      {"all 0.000 ms", {0, 0}, {"0", "1"}},
      {"no replies", {F}, {"0", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TimeLabels(Draw(c.probes)), c.labels);
  }
}

// A failure ends the reply line and the next reply starts another, so the
// line never bridges failed probes; each piece begins with a dot.
TEST(SvgTest, ReplyLineBreaksAtFailures) {
  const struct {
    std::vector<std::int64_t> probes;
    std::size_t pieces;
  } cases[] = {
      {{1000, 2000, 3000}, 1},
      {{1000, 2000, F, 3000}, 2},
      {{F, 1000, F, F, 2000, 2500, F}, 2},
      {{1000, F, 2000, F, 3000}, 3},
      {{F, F}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.probes));
    const std::string svg = Draw(c.probes);
    EXPECT_EQ(Count(svg, "<polyline points="), c.pieces);
    EXPECT_EQ(Count(svg, "<circle "), c.pieces);
    const std::size_t failed = std::count(c.probes.begin(), c.probes.end(), F);
    EXPECT_EQ(svg.find("failed probes") != std::string::npos, failed > 0);
    // The legend explains the mark whether or not the run has one.
    EXPECT_NE(svg.find(">failure</text>"), std::string::npos);
  }
}

TEST(SvgTest, RunStartsAreMarked) {
  const std::regex starts(
      "d=\"([^\"]*)\" stroke=\"#777\" stroke-dasharray=\"3 2\"><title>a run");
  const std::string one = Draw(Spread(1000, 2000, 40));
  EXPECT_TRUE(All(one, starts).empty());
  EXPECT_EQ(one.find("run start"), std::string::npos);

  const std::string three = Draw(Spread(1000, 2000, 40), {10, 30});
  const std::vector<std::string> marks = All(three, starts);
  ASSERT_EQ(marks.size(), 1u);
  // One dashed line for each run after the first, at its first probe's
  // left edge: 10 and 30 of 40 probes along the plot.
  const std::vector<std::string> xs = All(marks[0], std::regex("M([0-9.]+) "));
  ASSERT_EQ(xs.size(), 2u);
  const double left =
      std::stod(All(three, std::regex("<path d=\"M([0-9.]+) [0-9.]+V"))[0]);
  EXPECT_NEAR(std::stod(xs[0]) - left, 710.0 * 10 / 40, 0.1);
  EXPECT_NEAR(std::stod(xs[1]) - left, 710.0 * 30 / 40, 0.1);
  EXPECT_NE(three.find(">run start</text>"), std::string::npos);
}

TEST(SvgTest, TitleIsEscaped) {
  const std::string svg =
      Draw({1000}, {}, "a<b> & \"c\" 198.18.0.2:8081 from 2026-12-31");
  const std::string escaped =
      "a&lt;b&gt; &amp; &quot;c&quot; 198.18.0.2:8081 from 2026-12-31";
  EXPECT_NE(svg.find("<title>" + escaped + "</title>"), std::string::npos);
  EXPECT_NE(svg.find(">" + escaped + "</text>"), std::string::npos);
  EXPECT_EQ(svg.find("a<b"), std::string::npos);
  EXPECT_EQ(svg.find("\"c\""), std::string::npos);
  // A title too long for the picture is squeezed into it.
  const std::string long_title(400, 'w');
  EXPECT_NE(Draw({1000}, {}, long_title).find("textLength=\"710.0\""),
            std::string::npos);
}

}  // namespace
}  // namespace ferrow_stats
