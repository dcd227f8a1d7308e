#include "report/scanner.h"

#include "report/line.h"

namespace report {

std::string_view Scanner::Feed(std::string_view bytes) {
  echo_.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    const std::string_view piece = bytes.substr(start, nl - start);
    if (pending_.empty()) {
      if (!overlong_) Add(tally_, ParseLine(piece));
      echo_.append(piece);
    } else {
      pending_.append(piece);
      if (!overlong_) Add(tally_, ParseLine(pending_));
      echo_.append(pending_);
      pending_.clear();
    }
    echo_.push_back('\n');
    overlong_ = false;
    start = nl + 1;
  }
  pending_.append(bytes.substr(start));
  if (pending_.size() > kLongest) {
    if (!overlong_) Add(tally_, Line{});
    overlong_ = true;
    echo_.append(pending_);
    pending_.clear();
  }
  return echo_;
}

std::string_view Scanner::Finish() {
  echo_.clear();
  if (!pending_.empty() && !overlong_) Add(tally_, ParseLine(pending_));
  if (!pending_.empty() || overlong_) {
    echo_.append(pending_).push_back('\n');
  }
  pending_.clear();
  overlong_ = false;
  return echo_;
}

}  // namespace report
