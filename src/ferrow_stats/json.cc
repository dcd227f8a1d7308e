/*
 * Writes summaries as JSON text by joining strings, with no JSON library. SummaryJson puts the
 * whole input's members first and then an array of runs, both built by JsonMembers so that their
 * keys and null rules are the same. Free text such as the target goes through JsonString, while
 * numbers are formatted in place.
 */
#include "ferrow_stats/json.h"

#include <cinttypes>

#include "ferrow_stats/timestamp.h"
#include "strings/format.h"
#include "strings/utf8.h"

namespace ferrow_stats {
namespace {

// A negative time stands for none and becomes null; 0 is a real time, the start of 1970.
std::string Time(std::int64_t unix_ms) {
  if (unix_ms < 0) return "null";
  std::string out(1, '"');
  out.append(Rfc3339(unix_ms)).push_back('"');
  return out;
}

}  // namespace

// Takes one character a turn, n being its length in bytes.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const std::size_t n = strings::Utf8Length(text);
    if (n == 0) {
      // One byte is dropped at a time, so two bad bytes in a row give two replacements and reading
      // resumes at the next good character.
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

// Begins without a comma and ends without one, so the caller can put braces around it or add
// members after it.
std::string JsonMembers(const Summary& s) {
  const bool times = s.replies > 0;
  const auto ms = [&](std::int64_t micros) {
    return times ? Millis(micros) : std::string("null");
  };
  // The number is formatted only when valid, so a figure that does not exist is not printed as
  // 0.00.
  const auto real = [](bool valid, const char* format, double v) {
    return valid ? strings::Sprintf(format, v) : std::string("null");
  };
  // Each condition matches what its figure needs: with 5 probes and no reply, the loss is a number
  // while the times, mean and jitter are null.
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
  // The comma goes before each run but the first, so an empty list gives "runs":[].
  for (std::size_t i = 0; i < runs.size(); ++i) {
    out += i > 0 ? ",{" : "{";
    out.append(JsonMembers(runs[i])).push_back('}');
  }
  return out + "]}\n";
}

}  // namespace ferrow_stats
