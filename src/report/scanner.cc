#include "report/scanner.h"

#include "report/line.h"
#include "report/timestamp.h"

namespace report {

void Scanner::Stamp(std::int64_t now_unix_ms) {
  if (!timestamps_) return;
  // Lines come by the thousand in one read: format each time once.
  if (stamp_.empty() || stamp_ms_ != now_unix_ms) {
    stamp_ = Rfc3339(now_unix_ms < 0 ? 0 : now_unix_ms);
    stamp_.push_back(' ');
    stamp_ms_ = now_unix_ms;
  }
  echo_.append(stamp_);
}

void Scanner::Count(const Line& line, std::int64_t now_unix_ms) {
  Add(tally_, line, now_unix_ms);
  if (observer_ != nullptr) observer_->Added(line, tally_, now_unix_ms);
}

// A whole line, given without its line feed, of which nothing has been
// echoed yet unless overlong_.
void Scanner::TakeLine(std::string_view text, std::int64_t now_unix_ms) {
  if (!overlong_) {
    Count(text.size() > kLongest ? Line{} : ParseLine(text), now_unix_ms);
    Stamp(now_unix_ms);
  }
  echo_.append(text).push_back('\n');
  overlong_ = false;
}

std::string_view Scanner::Feed(std::string_view bytes,
                               std::int64_t now_unix_ms) {
  echo_.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    const std::string_view piece = bytes.substr(start, nl - start);
    if (pending_.empty()) {
      TakeLine(piece, now_unix_ms);
    } else {
      pending_.append(piece);
      TakeLine(pending_, now_unix_ms);
      pending_.clear();
    }
    start = nl + 1;
  }
  pending_.append(bytes.substr(start));
  if (pending_.size() > kLongest) {
    if (!overlong_) {
      Count(Line{}, now_unix_ms);
      Stamp(now_unix_ms);
    }
    overlong_ = true;
    echo_.append(pending_);
    pending_.clear();
  }
  return echo_;
}

std::string_view Scanner::Finish(std::int64_t now_unix_ms) {
  echo_.clear();
  if (!pending_.empty() || overlong_) TakeLine(pending_, now_unix_ms);
  pending_.clear();
  return echo_;
}

}  // namespace report
