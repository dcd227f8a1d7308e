/*
 * Turns raw bytes into quoted text for messages. QuoteText decodes its input one UTF-8 sequence at
 * a time and passes each code point to AppendEscaped, while QuoteChar sends a single byte through
 * the same escaping. IsPrintable decides which code points stand as they are, by a search in a
 * sorted range table. QuoteDurationText works on bytes alone and shares only the hex writer.
 */
#include "flags/quote.h"

#include <algorithm>

#include "flags/printable_table.h"

namespace flags {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly that many digits, highest first, with leading zeros: 0xa in two digits gives
// "0a".
void AppendHex(std::string* out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out->push_back(kHex[(value >> shift) & 0xf]);
  }
}

// Takes the shortest form that fits: U+00E9 gives 0xc0 | 3 = c3, then 0x80 | 0x29 = a9.
void AppendUtf8(std::string* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Decodes one UTF-8 sequence at the start of s. Returns its length, or 0 when
// the first byte does not begin a valid sequence (overlong forms, surrogates
// and values above U+10FFFF included).
std::size_t DecodeUtf8(std::string_view s, std::uint32_t* cp) {
  // s must not be empty, which the loop in QuoteText ensures.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  std::size_t len = 0;
  std::uint32_t value = 0;
  std::uint32_t min = 0;
  // Leads c0 and c1 could only begin overlong forms, and those past f4 only values above U+10FFFF;
  // they fall to the else with stray continuation bytes.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, value = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, value = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3f);
  }
  // min catches the overlong forms that the lead byte lets through: e0 80 80 decodes to 0, below
  // 0x800.
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  *cp = value;
  return len;
}

void AppendEscaped(std::string* out, std::uint32_t cp, char quote) {
  // Must come before the IsPrintable test, which would let both through bare. Only the quote in
  // use is escaped, so QuoteText leaves ' alone.
  if (cp == static_cast<std::uint32_t>(quote) || cp == '\\') {
    out->push_back('\\');
    out->push_back(static_cast<char>(cp));
    return;
  }
  if (IsPrintable(cp)) {
    AppendUtf8(out, cp);
    return;
  }
  switch (cp) {
    case '\a':
      *out += "\\a";
      return;
    case '\b':
      *out += "\\b";
      return;
    case '\f':
      *out += "\\f";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\t':
      *out += "\\t";
      return;
    case '\v':
      *out += "\\v";
      return;
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7f) {
    *out += "\\x";
    AppendHex(out, cp, 2);
  } else if (cp < 0x10000) {
    *out += "\\u";
    AppendHex(out, cp, 4);
  } else {
    *out += "\\U";
    AppendHex(out, cp, 8);
  }
}

}  // namespace

bool IsPrintable(std::uint32_t code_point) {
  // The table covers no separators, so the space is let in by hand.
  if (code_point == ' ') return true;
  const CodeRange* begin = kPrintableRanges;
  const CodeRange* end = kPrintableRanges + kPrintableRangeCount;
  // Finds the first range that starts past the code point; as ranges are sorted and disjoint, only
  // the one before it can hold the code point. At begin there is none.
  const CodeRange* it = std::upper_bound(
      begin, end, code_point,
      [](std::uint32_t cp, const CodeRange& r) { return cp < r.first; });
  return it != begin && code_point <= (it - 1)->last;
}

std::string QuoteText(std::string_view value) {
  std::string out = "\"";
  while (!value.empty()) {
    std::uint32_t cp = 0;
    std::size_t len = DecodeUtf8(value, &cp);
    if (len == 0) {
      out += "\\x";
      AppendHex(&out, static_cast<unsigned char>(value[0]), 2);
      // Skips just the bad byte, so e2 41 gives \xe2 and then A.
      len = 1;
    } else {
      AppendEscaped(&out, cp, '"');
    }
    value.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string QuoteChar(unsigned char byte) {
  std::string out = "'";
  AppendEscaped(&out, byte, '\'');
  out += '\'';
  return out;
}

std::string QuoteDurationText(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b > 0x7f) {
      out += "\\x";
      AppendHex(&out, b, 2);
    } else {
      // 0x7f comes here and stands bare, while QuoteText writes it as \x7f.
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace flags
