#include "ferrow_stats/line.h"

#include <initializer_list>
#include <limits>

#include "strings/probe_lines.h"

namespace ferrow_stats {
namespace {

namespace texts = strings::probe_lines;

// No handshake takes anywhere near 31 years; a bound this far out keeps
// every sum and product of reply times well inside 64 bits.
constexpr std::int64_t kLongestReplyMs = 999'999'999'999;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Consumes a run of decimal digits that fits in int64; false if there is
// none or it overflows.
bool Number(std::string_view& s, std::int64_t& out) {
  std::size_t i = 0;
  std::int64_t v = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  while (i < s.size() && Digit(s[i])) {
    const int d = s[i] - '0';
    if (v > (kMax - d) / 10) return false;
    v = v * 10 + d;
    ++i;
  }
  if (i == 0) return false;
  out = v;
  s.remove_prefix(i);
  return true;
}

Line Kind(LineKind kind) {
  Line line;
  line.kind = kind;
  return line;
}

bool Eat(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// "T.TTTms" at the very end, as %.3f prints it.
bool ReplyTime(std::string_view s, std::int64_t& micros) {
  std::int64_t whole = 0;
  if (!Number(s, whole) || !Eat(s, ".")) return false;
  if (s.size() != 5 || !Digit(s[0]) || !Digit(s[1]) || !Digit(s[2]) ||
      s.substr(3) != "ms") {
    return false;
  }
  const int frac = (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
  if (whole > kLongestReplyMs) return false;
  micros = whole * 1000 + frac;
  return true;
}

Line ProbeLine(std::string_view s) {
  std::int64_t number = 0;
  if (!Eat(s, "[") || !Number(s, number) || number < 1 || !Eat(s, "] ")) {
    return {};
  }
  if (Eat(s, texts::kReplyFrom)) {
    constexpr std::string_view kTime = texts::kReplyTime;
    const auto at = s.rfind(kTime);
    Line line{LineKind::kReply, 0, number, s.substr(0, at)};
    if (at == 0 || at == std::string_view::npos ||
        !ReplyTime(s.substr(at + kTime.size()), line.micros)) {
      return {};
    }
    return line;
  }
  if (Eat(s, texts::kConnectionTo)) {
    // An address has no spaces, so the first " failed: " ends it; the
    // reason may hold anything.
    constexpr std::string_view kFailed = texts::kFailed;
    const auto at = s.find(kFailed);
    if (at == 0 || at == std::string_view::npos ||
        at + kFailed.size() == s.size()) {
      return {};
    }
    return {LineKind::kFailure, 0, number, s.substr(0, at)};
  }
  return {};
}

bool StartsWithAny(std::string_view s,
                   std::initializer_list<std::string_view> prefixes) {
  for (const auto p : prefixes) {
    if (s.substr(0, p.size()) == p) return true;
  }
  return false;
}

// What ferrow prints when it cannot probe at all: a lookup or port error,
// a failed start, and the option errors and usage text of a bad command
// line (the usage text is on its standard error, here when merged).
bool ErrorLine(std::string_view s) {
  return StartsWithAny(s, {
                              texts::kResolveFailed,
                              texts::kNoARecord,
                              texts::kNoAaaaRecord,
                              texts::kPort,
                              texts::kStartFailed,
                              "Usage of ",
                              "  -",
                              "unknown flag: ",
                              "unknown shorthand flag: ",
                              "bad flag syntax: ",
                              "flag needs an argument: ",
                              "invalid argument ",
                          });
}

// ferrow's other lines besides probe lines and the summary: the blank line
// before the summary, the address announcement, the version.
bool OtherLine(std::string_view s) {
  return s.empty() ||
         StartsWithAny(s, {texts::kUsing, texts::kVersion, "min = "});
}

}  // namespace

Line ParseLine(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (!text.empty() && text.front() == '[') return ProbeLine(text);
  if (text == texts::kInterrupted) return Kind(LineKind::kInterrupted);
  if (StartsWithAny(text, {texts::kFinished})) {
    return Kind(LineKind::kFinished);
  }
  if (OtherLine(text)) return Kind(LineKind::kOther);
  if (ErrorLine(text)) return Kind(LineKind::kError);
  return {};
}

}  // namespace ferrow_stats
