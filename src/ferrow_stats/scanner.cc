/*
 * Splits incoming bytes at line feeds and describes each line as a view, not a copy. Feed passes
 * complete lines through Take to LineOf for dating, and keeps the unfinished tail in pending_ for
 * the next call. Once part of an overlong line has gone out, overlong_ carries that fact across
 * calls until its line feed or Finish.
 */
#include "ferrow_stats/scanner.h"

#include <utility>

#include "ferrow_stats/timestamp.h"

namespace ferrow_stats {

Cut Scanner::LineOf(std::string_view text, std::int64_t now_unix_ms) const {
  Cut cut;
  cut.text = text;
  cut.overlong = text.size() > kLongest;
  cut.read_ms = now_unix_ms;
  std::int64_t stamped = 0;
  // The size test comes first: it guarantees a byte after the stamp to compare with the space.
  if (text.size() > kRfc3339Size && text[kRfc3339Size] == ' ' &&
      ParseRfc3339(text.substr(0, kRfc3339Size), &stamped)) {
    cut.arrival_ms = stamped;
    cut.stamp_bytes = kRfc3339Size + 1;
  } else {
    cut.arrival_ms = clock_is_arrival_ ? now_unix_ms : -1;
  }
  return cut;
}

void Scanner::Take(std::string_view text, std::int64_t now_unix_ms) {
  if (overlong_) {
    // The rest of a line handed on in part already.
    Cut rest;
    rest.text = text;
    rest.begins = false;
    rest.overlong = true;
    rest.read_ms = now_unix_ms;
    cuts_.push_back(rest);
  } else {
    cuts_.push_back(LineOf(text, now_unix_ms));
  }
  overlong_ = false;
}

std::span<const Cut> Scanner::Feed(std::string_view bytes,
                                   std::int64_t now_unix_ms) {
  cuts_.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    const std::string_view piece = bytes.substr(start, nl - start);
    if (pending_.empty()) {
      Take(piece, now_unix_ms);
    } else {
      // Only the first line of a read can have begun in an earlier one.
      joined_ = std::move(pending_);
      // A moved-from string has unspecified contents, so it is cleared before reuse.
      pending_.clear();
      joined_.append(piece);
      Take(joined_, now_unix_ms);
    }
    start = nl + 1;
  }
  pending_.append(bytes.substr(start));
  if (pending_.size() > kLongest) {
    // Kept apart from joined_, since one call can return views into both.
    piece_ = std::move(pending_);
    pending_.clear();
    Cut cut = overlong_ ? Cut{} : LineOf(piece_, now_unix_ms);
    cut.text = piece_;
    cut.begins = !overlong_;
    cut.ends = false;
    cut.overlong = true;
    cut.read_ms = now_unix_ms;
    cuts_.push_back(cut);
    overlong_ = true;
  }
  return cuts_;
}

std::span<const Cut> Scanner::Finish(std::int64_t now_unix_ms) {
  cuts_.clear();
  // As if a line feed had come last.
  if (!pending_.empty() || overlong_) {
    // With pending_ empty but overlong_ set, this still emits an empty cut that ends the line.
    joined_ = std::move(pending_);
    pending_.clear();
    Take(joined_, now_unix_ms);
  }
  return cuts_;
}

}  // namespace ferrow_stats
