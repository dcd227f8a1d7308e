#ifndef FERROW_REPORT_SCANNER_H_
#define FERROW_REPORT_SCANNER_H_

#include <string>
#include <string_view>

#include "report/tally.h"

namespace report {

// Cuts a byte stream into lines and adds each to a tally. It holds at most
// one unfinished line, and no more than kLongest bytes of it: a longer line
// cannot be ferrow's, so it is passed on in pieces and counted as foreign.
class Scanner {
 public:
  static constexpr std::size_t kLongest = std::size_t{64} * 1024;

  explicit Scanner(Tally& tally) : tally_(tally) {}

  // Takes the next bytes and returns the ones to echo now: whole lines
  // only, except for the pieces of an overlong line. The view is valid
  // until the next call.
  std::string_view Feed(std::string_view bytes);

  // The input has ended: takes an unfinished last line and returns it to
  // echo, with a line feed added.
  std::string_view Finish();

 private:
  Tally& tally_;
  std::string pending_;  // bytes after the last line feed
  std::string echo_;
  bool overlong_ = false;  // inside a line already counted as foreign
};

}  // namespace report

#endif  // FERROW_REPORT_SCANNER_H_
