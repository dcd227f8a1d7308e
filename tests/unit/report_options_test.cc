/*
 * Checks how a list of command line words becomes an Options, and which message a wrong list gets.
 * ParseOptions returns true and fills the Options, or returns false and sets the error text. Both
 * tests walk a table with a new Options and error string for each row, so no row sees values left
 * by the one before.
 */
#include "report/options.h"

#include <gtest/gtest.h>

namespace report {
namespace {

// Short options can be bundled, and one that takes a value uses up the rest of its word: in
// -qsa.svg, q is a flag and s takes a.svg. A lone - leaves input empty, just as no argument does,
// and after -- even -q is an input name.
TEST(ReportOptionsTest, Accepted) {
  const struct {
    std::vector<std::string> args;
    bool quiet, ascii, picture, json;
    int width;
    const char* svg;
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
      {{"-s", "a.svg", "-w", "40"}, false, false, true, false, 40, "a.svg", ""},
      {{"-qsa.svg", "-w40"}, true, false, true, false, 40, "a.svg", ""},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Options o;
    std::string error;
    ASSERT_TRUE(ParseOptions(c.args, o, error)) << error;
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.ascii, c.ascii);
    EXPECT_EQ(o.picture, c.picture);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.svg, c.svg);
    EXPECT_EQ(o.input, c.input);
  }
}

// The widths 19 and 1001 lie just outside the range whose ends, 20 and 1000, are accepted above.
// For a bundle such as -qx the message names only the letter at fault.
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
      {{"-s"}, "option -s needs a value"},
      {{"--svg="}, "the SVG file name is empty"},
      {{"-w", "19"}, "invalid width '19': a number from 20 to 1000"},
      {{"--width=1001"}, "invalid width '1001': a number from 20 to 1000"},
      {{"-w", "8x"}, "invalid width '8x': a number from 20 to 1000"},
      {{"-w", ""}, "invalid width '': a number from 20 to 1000"},
      {{"a", "b"}, "more than one input file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Options o;
    std::string error;
    EXPECT_FALSE(ParseOptions(c.args, o, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace report
