/*
 * Turns option text into integers, durations and booleans, and durations back into text. The
 * number parsers strip the sign, build an unsigned magnitude that is checked against a limit
 * before it grows, and apply the sign last, because the lowest signed 64-bit value has no positive
 * counterpart. ParseDecimal reports failure with a bare false, while the other parsers return a
 * message that quotes the input. The functions share constants and helpers but no state.
 */
#include "flags/convert.h"

#include <array>
#include <cstdio>
#include <optional>

#include "flags/quote.h"

namespace flags {
namespace {

// 2^63, the magnitude of the lowest signed 64-bit value. The highest is one less, so numbers
// without a minus sign are held to this minus 1.
constexpr std::uint64_t kMagnitudeLimit = std::uint64_t{1} << 63;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above every base ReadDigits is called with, so its test against the base rejects other
  // characters too.
  return 99;
}

std::string IntError(std::string_view text, const char* reason) {
  return "integer: parsing " + QuoteText(text) + ": " + reason;
}

// Reads the digits of an unsigned number in the given base, with underscores
// allowed only between two digits (a prefix counts as a digit). Returns false
// on any malformed input; *overflow tells a well-formed value above the limit.
bool ReadDigits(std::string_view digits, int base, bool after_prefix,
                std::uint64_t limit, std::uint64_t* out, bool* overflow) {
  // Starting as if a digit came before lets 0x_1 pass, while _1, 1__0 and 1_ fail.
  bool prev_digit = after_prefix;
  bool any_digit = false;
  std::uint64_t value = 0;
  *overflow = false;
  for (char c : digits) {
    if (c == '_') {
      if (!prev_digit) return false;
      prev_digit = false;
      continue;
    }
    const int d = DigitValue(c);
    if (d >= base) return false;
    prev_digit = true;
    any_digit = true;
    // Reading goes on after an overflow, so that a bad character further along is still reported
    // as invalid syntax and not as out of range.
    if (*overflow) continue;
    // This is value * base + d > limit, rearranged so that nothing wraps. In base 10 with limit
    // 2^63 - 1, the value 922337203685477580 can take a 7 but not an 8.
    if (value > (limit - static_cast<std::uint64_t>(d)) /
                    static_cast<std::uint64_t>(base)) {
      *overflow = true;
      continue;
    }
    value = value * static_cast<std::uint64_t>(base) +
            static_cast<std::uint64_t>(d);
  }
  if (!prev_digit || !any_digit) return false;
  *out = value;
  return true;
}

struct Unit {
  std::string_view name;
  std::uint64_t ns;
};

constexpr std::array<Unit, 8> kUnits = {{
    {"ns", 1},
    {"us", 1000},
    {"\xc2\xb5s", 1000},  // U+00B5 micro sign
    {"\xce\xbcs", 1000},  // U+03BC Greek small letter mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60000000000},
    {"h", 3600000000000},
}};

// Whole names are compared, so "m" cannot match the start of "ms" and the table's order does not
// matter.
std::optional<std::uint64_t> UnitValue(std::string_view name) {
  for (const Unit& u : kUnits) {
    if (u.name == name) return u.ns;
  }
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Appends value / 10^digits with trailing zeros of the fraction dropped.
void AppendDecimal(std::string* out, std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  *out += std::to_string(value / scale);
  std::uint64_t frac = value % scale;
  // Past this point the fraction has a nonzero digit, which stops the loop that trims zeros.
  if (frac == 0) return;
  std::string f = std::to_string(frac);
  // Restores the leading zeros that to_string loses: 1,050,000 with 6 digits has the fraction
  // 50000, padded to 050000 and trimmed to 05, which gives 1.05.
  f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
  while (f.back() == '0') f.pop_back();
  *out += '.';
  *out += f;
}

}  // namespace

base::Result<std::int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int radix = 10;
  bool after_prefix = false;
  // A prefix needs something after it: a bare "0x" goes to the octal branch instead and fails
  // there at the x.
  if (s.size() >= 3 && s[0] == '0' &&
      (s[1] == 'x' || s[1] == 'X' || s[1] == 'o' || s[1] == 'O' ||
       s[1] == 'b' || s[1] == 'B')) {
    radix = (s[1] == 'x' || s[1] == 'X')   ? 16
            : (s[1] == 'b' || s[1] == 'B') ? 2
                                           : 8;
    s.remove_prefix(2);
    after_prefix = true;
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;  // the leading 0 stays: it counts as a digit for underscores
  }
  const std::uint64_t limit = negative ? kMagnitudeLimit : kMagnitudeLimit - 1;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (!ReadDigits(s, radix, after_prefix, limit, &magnitude, &overflow)) {
    return base::Status::Invalid(IntError(text, "invalid syntax"));
  }
  if (overflow) {
    return base::Status::Invalid(IntError(text, "value out of range"));
  }
  // Negating the unsigned magnitude also works for 2^63, where negating a signed value would
  // overflow.
  return negative ? static_cast<std::int64_t>(0 - magnitude)
                  : static_cast<std::int64_t>(magnitude);
}

base::Result<std::int64_t> ParseDuration(std::string_view text) {
  const std::string quoted = QuoteDurationText(text);
  const std::string invalid = "time: invalid duration " + quoted;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a single 0, with or without a sign, may go without a unit; "00" is refused for its
  // missing unit.
  if (s == "0") return std::int64_t{0};
  if (s.empty()) {
    return base::Status::Invalid(invalid);
  }
  std::uint64_t total = 0;
  // Each round takes one number with its unit and adds it to total, so units may repeat and come
  // in any order: 1h30m is 3,600,000,000,000 + 1,800,000,000,000.
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) {
      return base::Status::Invalid(invalid);
    }
    // Whole part; a value beyond 2^63 can never fit.
    std::uint64_t whole = 0;
    bool has_whole = false;
    while (!s.empty() && IsDigit(s[0])) {
      const auto d = static_cast<std::uint64_t>(s[0] - '0');
      if (whole > (kMagnitudeLimit - d) / 10) {
        return base::Status::Invalid(invalid);
      }
      whole = whole * 10 + d;
      has_whole = true;
      s.remove_prefix(1);
    }
    // Fraction part; digits past what fits in 2^63 are read but ignored.
    std::uint64_t frac = 0;
    double scale = 1;
    bool has_frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool saturated = false;
      while (!s.empty() && IsDigit(s[0])) {
        const auto d = static_cast<std::uint64_t>(s[0] - '0');
        has_frac = true;
        s.remove_prefix(1);
        // Once one digit does not fit, the later ones are skipped as well, since a smaller digit
        // taken after a gap would get the wrong place value.
        if (saturated || frac > (kMagnitudeLimit - d) / 10) {
          saturated = true;
          continue;
        }
        frac = frac * 10 + d;
        scale *= 10;
      }
    }
    // A dot needs a digit on at least one side: "1.s" and ".5s" pass, ".s" does not.
    if (!has_whole && !has_frac) {
      return base::Status::Invalid(invalid);
    }
    std::size_t unit_len = 0;
    // The unit runs up to the next digit or dot, so a sign inside the text becomes part of the
    // name: "1h-30m" fails on the unknown unit "h-".
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) {
      ++unit_len;
    }
    if (unit_len == 0) {
      return base::Status::Invalid("time: missing unit in duration " + quoted);
    }
    const std::string_view unit_name = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const std::optional<std::uint64_t> unit = UnitValue(unit_name);
    if (!unit) {
      return base::Status::Invalid("time: unknown unit " +
                                   QuoteDurationText(unit_name) +
                                   " in duration " + quoted);
    }
    // Checked before multiplying, so the product is at most 2^63 and the fraction's share, about
    // one unit at most, cannot wrap the sum.
    if (whole > kMagnitudeLimit / *unit) {
      return base::Status::Invalid(invalid);
    }
    std::uint64_t part = whole * *unit;
    if (frac > 0) {
      // For 1.5s, frac is 5 and scale 10, so the share is 5 * 100,000,000 ns. The cast below drops
      // what is under a nanosecond: 1.5ns gives 1.
      const double share =
          static_cast<double>(frac) * (static_cast<double>(*unit) / scale);
      part += static_cast<std::uint64_t>(share);
      if (part > kMagnitudeLimit) {
        return base::Status::Invalid(invalid);
      }
    }
    if (part > kMagnitudeLimit - total) {
      return base::Status::Invalid(invalid);
    }
    total += part;
  }
  // The parts may add up to exactly 2^63, which fits only with a minus sign.
  if (!negative && total > kMagnitudeLimit - 1) {
    return base::Status::Invalid(invalid);
  }
  return negative ? static_cast<std::int64_t>(0 - total)
                  : static_cast<std::int64_t>(total);
}

base::Result<bool> ParseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {
      "1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {
      "0", "f", "F", "FALSE", "false", "False"};
  // The match is exact, so mixed forms such as "tRUE" and an empty text end in the error.
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return base::Status::Invalid("boolean: parsing " + QuoteText(text) +
                               ": invalid syntax");
}

std::string FormatDuration(std::int64_t ns) {
  if (ns == 0) return "0s";
  std::string out = ns < 0 ? "-" : "";
  // The unsigned subtraction gives the right magnitude for the lowest value too, which -ns could
  // not represent.
  const std::uint64_t u = ns < 0 ? 0 - static_cast<std::uint64_t>(ns)
                                 : static_cast<std::uint64_t>(ns);
  // Below a second one unit is used with a decimal fraction, so 1,500,000 becomes "1.5ms".
  if (u < 1000) {
    out += std::to_string(u) + "ns";
  } else if (u < 1000000) {
    AppendDecimal(&out, u, 3);
    out += "\xc2\xb5s";
  } else if (u < 1000000000) {
    AppendDecimal(&out, u, 6);
    out += "ms";
  } else {
    const std::uint64_t hours = u / 3600000000000;
    const std::uint64_t minutes = u / 60000000000 % 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Zero minutes are written once there are hours, and seconds are always written: 3,605 s gives
    // "1h0m5s" and 120 s gives "2m0s".
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    AppendDecimal(&out, u % 60000000000, 9);
    out += "s";
  }
  return out;
}

// There are no prefixes and no underscores here, so "010" is 10, where ParseInt reads 8. *out is
// written only on success.
bool ParseDecimal(std::string_view text, std::int64_t* out) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  const std::uint64_t limit = negative ? kMagnitudeLimit : kMagnitudeLimit - 1;
  std::uint64_t value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The same rearranged bound as in ReadDigits; here a number too large fails at once, with no
    // need to tell it from bad syntax.
    if (value > (limit - d) / 10) return false;
    value = value * 10 + d;
  }
  *out = negative ? static_cast<std::int64_t>(0 - value)
                  : static_cast<std::int64_t>(value);
  return true;
}

}  // namespace flags
