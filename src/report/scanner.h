#ifndef FERROW_REPORT_SCANNER_H_
#define FERROW_REPORT_SCANNER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "report/tally.h"

namespace report {

// Told of each line a scanner adds to its tally, right after the tally has
// it: for what must follow the lines as they come (the metrics), so that
// it counts exactly the lines read so far.
class LineObserver {
 public:
  virtual void Added(const Line& line, const Tally& tally,
                     std::int64_t now_unix_ms) = 0;

 protected:
  LineObserver() = default;
  LineObserver(const LineObserver&) = default;
  LineObserver& operator=(const LineObserver&) = default;
  ~LineObserver() = default;
};

// Cuts a byte stream into lines and adds each to a tally. It holds at most
// one unfinished line, and no more than kLongest bytes of it: a longer line
// cannot be ferrow's, so it is passed on in pieces and counted as foreign.
class Scanner {
 public:
  static constexpr std::size_t kLongest = std::size_t{64} * 1024;

  // timestamps: each echoed line starts with the arrival time of the bytes
  // that completed it, "YYYY-MM-DDTHH:MM:SS.mmmZ ". observer, if any, must
  // outlive the scanner.
  Scanner(Tally& tally, bool timestamps, LineObserver* observer = nullptr)
      : tally_(tally), timestamps_(timestamps), observer_(observer) {}

  // Takes the next bytes, which arrived at now_unix_ms (-1: unknown), and
  // returns the ones to echo now: whole lines only, except for the pieces
  // of an overlong line. The view is valid until the next call.
  std::string_view Feed(std::string_view bytes, std::int64_t now_unix_ms);

  // The input has ended: takes an unfinished last line and returns it to
  // echo, with a line feed added.
  std::string_view Finish(std::int64_t now_unix_ms);

 private:
  void TakeLine(std::string_view text, std::int64_t now_unix_ms);
  void Count(const Line& line, std::int64_t now_unix_ms);
  void Stamp(std::int64_t now_unix_ms);

  Tally& tally_;
  const bool timestamps_;
  LineObserver* const observer_;
  std::string pending_;  // bytes after the last line feed
  std::string echo_;
  std::string stamp_;  // the prefix for stamp_ms_; empty before the first
  std::int64_t stamp_ms_ = 0;
  bool overlong_ = false;  // inside a line already counted as foreign
};

}  // namespace report

#endif  // FERROW_REPORT_SCANNER_H_
