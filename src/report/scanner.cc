#include "report/scanner.h"

#include "report/line.h"
#include "report/timestamp.h"

namespace report {

Scanner::Arrival Scanner::ArrivalOf(std::string_view text,
                                    std::int64_t now_unix_ms) const {
  std::int64_t stamped = 0;
  if (text.size() > kRfc3339Size && text[kRfc3339Size] == ' ' &&
      ParseRfc3339(text.substr(0, kRfc3339Size), &stamped)) {
    return {stamped, kRfc3339Size + 1};
  }
  return {options_.clock_is_arrival ? now_unix_ms : -1, 0};
}

void Scanner::Stamp(const Arrival& arrival) {
  // A line stamped already keeps its stamp; one without a time gets none.
  if (!options_.timestamps || arrival.stamp_bytes > 0 || arrival.unix_ms < 0) {
    return;
  }
  // Lines come by the thousand in one read: format each time once.
  if (stamp_.empty() || stamp_ms_ != arrival.unix_ms) {
    stamp_ = Rfc3339(arrival.unix_ms);
    stamp_.push_back(' ');
    stamp_ms_ = arrival.unix_ms;
  }
  echo_.append(stamp_);
}

void Scanner::Count(const Line& line, std::int64_t arrival_ms,
                    std::int64_t now_unix_ms) {
  Add(tally_, line, arrival_ms);
  // The metrics tell when a probe line was read, also for a saved file.
  if (observer_ != nullptr) {
    observer_->Added(line, tally_, arrival_ms >= 0 ? arrival_ms : now_unix_ms);
  }
}

// A whole line, given without its line feed, of which nothing has been
// echoed yet unless overlong_.
void Scanner::TakeLine(std::string_view text, std::int64_t now_unix_ms) {
  if (!overlong_) {
    const Arrival arrival = ArrivalOf(text, now_unix_ms);
    const Line line = text.size() > kLongest
                          ? Line{}
                          : ParseLine(text.substr(arrival.stamp_bytes));
    Count(line, arrival.unix_ms, now_unix_ms);
    Stamp(arrival);
    if (options_.copy_errors && line.kind == LineKind::kError) {
      errors_.append(text).push_back('\n');
    }
  }
  echo_.append(text).push_back('\n');
  overlong_ = false;
}

std::string_view Scanner::Feed(std::string_view bytes,
                               std::int64_t now_unix_ms) {
  echo_.clear();
  errors_.clear();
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
      const Arrival arrival = ArrivalOf(pending_, now_unix_ms);
      Count(Line{}, arrival.unix_ms, now_unix_ms);
      Stamp(arrival);
    }
    overlong_ = true;
    echo_.append(pending_);
    pending_.clear();
  }
  return echo_;
}

std::string_view Scanner::Finish(std::int64_t now_unix_ms) {
  echo_.clear();
  errors_.clear();
  if (!pending_.empty() || overlong_) TakeLine(pending_, now_unix_ms);
  pending_.clear();
  return echo_;
}

}  // namespace report
