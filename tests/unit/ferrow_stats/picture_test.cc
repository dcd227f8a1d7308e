#include "ferrow_stats/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "ferrow_stats/svg.h"
#include "ferrow_stats/tally.h"
#include "unit/ferrow_stats/fixture.h"

namespace ferrow_stats {
namespace {

constexpr std::int64_t F = kFailed;

TEST(MakeBinsTest, CoverMinToMax) {
  const struct {
    std::vector<std::pair<std::int64_t, std::int64_t>> histogram;
    std::int64_t low, width;
    std::vector<std::int64_t> counts;
  } cases[] = {
      {{}, 0, 1, {}},
      {{{5000, 1}}, 5000, 1, {1}},
      {{{5000, 3}}, 5000, 1, {3}},
      // Fewer microseconds between min and max than bins: one per value.
      {{{10, 1}, {11, 2}, {13, 1}}, 10, 1, {1, 2, 0, 1}},
      // 0..99 in ten bins of 10; the largest lands in the last bin, and
      // counts of values in one bin add up.
      {{{0, 1}, {9, 4}, {10, 1}, {55, 1}, {99, 7}},
       0,
       10,
       {5, 1, 0, 0, 0, 1, 0, 0, 0, 7}},
      // A range that does not divide: 0..100 needs bins of 11, and 10 bins.
      {{{0, 1}, {100, 1}}, 0, 11, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.histogram));
    const Bins b = MakeBins(c.histogram, 10);
    EXPECT_EQ(b.low, c.low);
    EXPECT_EQ(b.width, c.width);
    EXPECT_EQ(b.counts, c.counts);
  }
}

// Bars are rounded to the nearest cell (or eighth of one), half up; a
// bar that truncates loses a cell at x.5 and one that rounds up gains one
// at x.4.
TEST(PictureTest, HistogramBarsRound) {
  // Two bins at 1.000 and 1.001 ms: labels of 13 characters, so a width
  // of 60 leaves a bar of 60 - 13 - 3 - digits of the largest count: 43
  // cells here.
  const struct {
    std::int64_t most, second;
    bool utf8;
    int width;
    std::string bar;  // of the second bin
  } cases[] = {
      // 43 cells: 1/2 of them is 21.5, shown as 22.
      {2, 1, false, 60, std::string(22, '#')},
      // 4/5 of 43 is 34.4, shown as 34.
      {5, 4, false, 60, std::string(34, '#')},
      // 1/16 of 43 * 8 eighths is 21.5: 2 cells and 6 eighths.
      {16, 1, true, 61, "\u2588\u2588\u258a"},
      // 3/32 of 43 * 8 is 32.25: 4 cells, no eighth left over.
      {32, 3, true, 61, "\u2588\u2588\u2588\u2588"},
      // A bin with one reply among many still shows.
      {1000, 1, false, 60, "#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.second << "/" << c.most);
    std::vector<std::int64_t> probes(static_cast<std::size_t>(c.most), 1000);
    probes.insert(probes.end(), static_cast<std::size_t>(c.second), 1001);
    const std::string out =
        Picture(SummaryOf(probes), SeriesOf(probes), c.width, c.utf8);
    const std::string second =
        "1.001 - 1.001 |" + c.bar + " " + std::to_string(c.second) + "\n";
    EXPECT_NE(out.find(second), std::string::npos) << out;
  }
}

// The sparkline: one column per probe while they fit, as it always was;
// squeezed, each column at its median, failures among replies on a line
// of their own, and run starts under the line.
TEST(PictureTest, Sparkline) {
  const struct {
    const char* name;
    std::vector<std::int64_t> probes;
    std::vector<std::size_t> starts;
    int width;
    std::string want;
  } cases[] = {
      {"one column a probe",
       {1000, F, 3000, 2000},
       {},
       20,
       "replies by probe, 4 probes in 4 columns:\n"
       "_x#=\n"
       "_ 1.000 ms  # 3.000 ms  x failure\n"},
      {"all failed",
       {F, F, F},
       {},
       20,
       "replies by probe, 3 probes in 3 columns:\nxxx\nx failure\n"},
      {"a spike does not lift its column",
       {1000, 1000, 1000, 90000, 2000, 2000, 2000, 2000},
       {},
       20,
       "replies by probe, 8 probes in 8 columns:\n"
       "___#____\n"
       "_ 1.000 ms  # 90.000 ms  x failure\n"},
      {"squeezed to medians",
       {1000, 1000, 1000, 90000, 2000, 2000, 2000, 2000},
       {},
       2,
       "replies by probe, 8 probes in 2 columns:\n"
       "_#\n"
       "_ 1.000 ms  # 2.000 ms  x failure\n"},
      {"failures among replies",
       {1000, F, 2000, 2000, F, F},
       {},
       3,
       "replies by probe, 6 probes in 3 columns:\n"
       "_#x\n"
       "x x\n"
       "_ 1.000 ms  # 2.000 ms  x failure\n"},
      {"runs",
       {1000, 2000, 3000, 3000},
       {1, 2},
       20,
       "replies by probe, 4 probes in 4 columns:\n"
       "_=##\n"
       " ||\n"
       "_ 1.000 ms  # 3.000 ms  x failure  | run start\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Picture(
        SummaryOf(c.probes), SeriesOf(c.probes, c.starts), c.width, false);
    const std::size_t at = out.find("replies by probe");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at), c.want);
  }
}

TEST(NiceStepTest, RoundSteps) {
  const struct {
    double span;
    int parts;
    double want;
  } cases[] = {
      {40, 5, 10},   {35.159, 5, 10}, {10, 5, 2}, {12.7, 5, 5},
      {0.9, 5, 0.2}, {1, 4, 0.5},     {0, 5, 1},  {60, 5, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_DOUBLE_EQ(NiceStep(c.span, c.parts), c.want);
  }
}

}  // namespace
}  // namespace ferrow_stats
