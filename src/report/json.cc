/*
 * Renders summaries as one line of JSON by joining strings. SummaryJson writes the members of the
 * whole input, then the dropped-run count and an array with one object per run; JsonMembers gives
 * both the same keys in the same order. A figure that does not exist becomes null, so its key
 * stays. The target passes through JsonString, which escapes it and replaces invalid bytes.
 */
#include "report/json.h"

#include <cinttypes>

#include "report/timestamp.h"
#include "strings/format.h"

namespace report {
namespace {

// The length of the UTF-8 sequence at the start of s, or 0 if it is not
// one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Length(std::string_view s) {
  // A plain char may be signed, and bytes from 0x80 up would then compare as negative.
  const auto b = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  // s must not be empty: this byte is read before any size check.
  const unsigned char c = b(0);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // Only the second byte needs a narrower range: E0 80..9F would be overlong, ED A0..BF a
    // surrogate, F0 80..8F overlong, F4 90..BF too large.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut short is not read past the end of s.
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

std::string Time(std::int64_t unix_ms) {
  if (unix_ms < 0) return "null";
  std::string out(1, '"');
  out.append(Rfc3339(unix_ms)).push_back('"');
  return out;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const std::size_t n = Utf8Length(text);
    // Skips one byte only, so that good text after it survives: bytes E2 82 41 give two
    // replacements, then A.
    if (n == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += strings::Sprintf("\\u%04x", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out + "\"";
}

// Returns the members without braces, so that SummaryJson can add its own to the same object.
std::string JsonMembers(const Summary& s) {
  const bool times = s.replies > 0;
  const auto ms = [&](std::int64_t micros) {
    return times ? Millis(micros) : std::string("null");
  };
  const auto real = [](bool valid, const char* format, double v) {
    return valid ? strings::Sprintf(format, v) : std::string("null");
  };
  return "\"target\":" +
         (s.target.empty() ? std::string("null") : JsonString(s.target)) +
         strings::Sprintf(",\"probes\":%" PRId64 ",\"replies\":%" PRId64,
                          s.probes, s.replies) +
         ",\"loss_percent\":" + real(s.probes > 0, "%.2f", s.loss_percent) +
         ",\"min_ms\":" + ms(s.min) + ",\"p50_ms\":" + ms(s.p50) +
         ",\"p90_ms\":" + ms(s.p90) + ",\"p99_ms\":" + ms(s.p99) +
         ",\"max_ms\":" + ms(s.max) +
         ",\"mean_ms\":" + real(times, "%.3f", s.mean) +
         ",\"stddev_ms\":" + real(times, "%.3f", s.stddev) +
         ",\"jitter_ms\":" + real(s.replies > 1, "%.3f", s.jitter) +
         strings::Sprintf(",\"longest_failure_run\":%" PRId64,
                          s.longest_failures) +
         ",\"longest_failure_run_first\":" +
         (s.longest_failures > 0 ? std::to_string(s.longest_failures_first)
                                 : std::string("null")) +
         strings::Sprintf(",\"other_lines\":%" PRId64 ",\"ended\":\"%s\"",
                          s.foreign, EndingWord(s.ending)) +
         ",\"first_arrival\":" + Time(s.first_arrival_ms) +
         ",\"last_arrival\":" + Time(s.last_arrival_ms);
}

std::string SummaryJson(const Summary& whole, const std::vector<Summary>& runs,
                        std::int64_t runs_dropped) {
  std::string out(1, '{');
  out += JsonMembers(whole);
  out += strings::Sprintf(",\"runs_dropped\":%" PRId64 ",\"runs\":[",
                          runs_dropped);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The comma goes before every object but the first, so no runs give an empty array.
    out += i > 0 ? ",{" : "{";
    out.append(JsonMembers(runs[i])).push_back('}');
  }
  return out + "]}\n";
}

}  // namespace report
