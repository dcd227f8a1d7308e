#include "flags/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace flags {
namespace {

TEST(QuoteTextTest, EscapesWhatIsNotPrintable) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a b", "\"a b\""},
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"'", "\"'\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"\x1b", "\"\\x1b\""},
      {"\x7f", "\"\\x7f\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},          // é, a letter
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},  // €, a symbol
      {"\xcc\x81", "\"\xcc\x81\""},          // combining acute, a mark
      {"\xc2\xa0", "\"\\u00a0\""},           // no-break space
      {"\xc2\x85", "\"\\u0085\""},           // a C1 control
      {"\xc2\xad", "\"\\u00ad\""},           // soft hyphen, a format char
      {"\xe2\x80\xa8", "\"\\u2028\""},       // line separator
      {"\xef\xbb\xbf", "\"\\ufeff\""},       // byte order mark
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // an emoji, a symbol
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // language tag, a format char
      {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},  // a noncharacter
      {"\xcd\xb8", "\"\\u0378\""},              // unassigned
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // U+FFFD itself is printable
      // Bytes that do not begin a valid sequence.
      {"\xff", "\"\\xff\""},
      {"\x80", "\"\\x80\""},
      {"\xc3", "\"\\xc3\""},
      {"\xc3(", "\"\\xc3(\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong
      {"\xe0\x82\x80", "\"\\xe0\\x82\\x80\""},           // overlong, 3 bytes
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // a surrogate
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
      {"\xe2\x82", "\"\\xe2\\x82\""},                    // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteText(c.in), c.want);
  }
}

TEST(QuoteCharTest, OneByteAsLatin1CodePoint) {
  const struct {
    unsigned char in;
    std::string want;
  } cases[] = {
      {'x', "'x'"},         {'1', "'1'"},        {'=', "'='"},
      {'\'', "'\\''"},      {'"', "'\"'"},       {'\\', "'\\\\'"},
      {'\n', "'\\n'"},      {0, "'\\x00'"},      {0x7f, "'\\x7f'"},
      {0xc3, "'\xc3\x83'"},  // first byte of é shows as Ã
      {0xe2, "'\xc3\xa2'"}, {0x85, "'\\u0085'"}, {0xa0, "'\\u00a0'"},
      {0xad, "'\\u00ad'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteChar(c.in), c.want);
  }
}

TEST(QuoteDurationTextTest, EscapesEveryByteOutsideAscii) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"1h-5m", "\"1h-5m\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\xc2\xb5s", "\"\\xc2\\xb5s\""},
      {"\xff", "\"\\xff\""},
      {"\x7f", "\"\x7f\""},
      {"\n", "\"\\x0a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteDurationText(c.in), c.want);
  }
}

}  // namespace
}  // namespace flags
