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

struct ScanOptions {
  // Each echoed line starts with its arrival time, "YYYY-MM-DDTHH:MM:SS.mmmZ
  // ", unless it has one already.
  bool timestamps = false;
  // ferrow's error lines are kept for Errors() as well: with nothing
  // echoed, they would be lost.
  bool copy_errors = false;
  // The time the bytes are read at is when they arrived: a pipe, a
  // terminal. A saved file's lines have no arrival time but their stamps.
  bool clock_is_arrival = true;
};

// Cuts a byte stream into lines and adds each to a tally. It holds at most
// one unfinished line, and no more than kLongest bytes of it: a longer line
// cannot be ferrow's, so it is passed on in pieces and counted as foreign.
// A line that starts with a time stamp as --timestamps writes it arrived
// then: the stamp is its arrival time, and the rest is the line.
class Scanner {
 public:
  static constexpr std::size_t kLongest = std::size_t{64} * 1024;

  // observer, if any, must outlive the scanner.
  Scanner(Tally& tally, const ScanOptions& options,
          LineObserver* observer = nullptr)
      : tally_(tally), options_(options), observer_(observer) {}
  Scanner(Tally& tally, bool timestamps, LineObserver* observer = nullptr)
      : Scanner(tally, ScanOptions{timestamps, false, true}, observer) {}

  // Takes the next bytes, which were read at now_unix_ms (-1: unknown),
  // and returns the ones to echo now: whole lines only, except for the
  // pieces of an overlong line. The view is valid until the next call.
  std::string_view Feed(std::string_view bytes, std::int64_t now_unix_ms);

  // The input has ended: takes an unfinished last line and returns it to
  // echo, with a line feed added.
  std::string_view Finish(std::int64_t now_unix_ms);

  // With copy_errors, ferrow's error lines that the last Feed or Finish
  // took, each whole with its line feed; valid until the next call.
  std::string_view Errors() const { return errors_; }

 private:
  struct Arrival {
    std::int64_t unix_ms;     // -1: unknown
    std::size_t stamp_bytes;  // of the stamp the line starts with, or 0
  };
  Arrival ArrivalOf(std::string_view text, std::int64_t now_unix_ms) const;
  void TakeLine(std::string_view text, std::int64_t now_unix_ms);
  void Count(const Line& line, std::int64_t arrival_ms,
             std::int64_t now_unix_ms);
  void Stamp(const Arrival& arrival);

  Tally& tally_;
  const ScanOptions options_;
  LineObserver* const observer_;
  std::string pending_;  // bytes after the last line feed
  std::string echo_;
  std::string errors_;
  std::string stamp_;  // the prefix for stamp_ms_; empty before the first
  std::int64_t stamp_ms_ = 0;
  bool overlong_ = false;  // inside a line already counted as foreign
};

}  // namespace report

#endif  // FERROW_REPORT_SCANNER_H_
