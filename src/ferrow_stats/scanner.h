#ifndef FERROW_FERROW_STATS_SCANNER_H_
#define FERROW_FERROW_STATS_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow_stats {

// A line the scanner cut, or a piece of one too long to hold.
struct Cut {
  std::string_view text;  // its bytes, without the line feed
  // The first piece of its line (a line cut whole is one): the one that
  // counts. Later pieces of an overlong line are only passed on.
  bool begins = true;
  bool ends = true;              // its line ends here: a line feed follows it
  bool overlong = false;         // longer than Scanner::kLongest: not ferrow's
  std::size_t stamp_bytes = 0;   // of the time stamp it begins with, or 0
  std::int64_t arrival_ms = -1;  // when it arrived (Unix ms); -1: unknown
  std::int64_t read_ms = -1;     // when its last bytes were read; -1: unknown
};

// Cuts a byte stream into lines and dates each. It holds at most one
// unfinished line, and no more than kLongest bytes of it: a longer line
// cannot be ferrow's, so it is handed on in pieces. A line that starts
// with a time stamp as --timestamps writes it arrived then; else it
// arrived when read, if clock_is_arrival.
class Scanner {
 public:
  static constexpr std::size_t kLongest = std::size_t{64} * 1024;

  explicit Scanner(bool clock_is_arrival = true)
      : clock_is_arrival_(clock_is_arrival) {}

  // Takes the next bytes, read at now_unix_ms (-1: unknown), and returns
  // the lines they complete, in order, and the piece of an overlong line
  // they hold. Valid until the next call.
  std::span<const Cut> Feed(std::string_view bytes, std::int64_t now_unix_ms);

  // The input has ended: an unfinished last line, as if a line feed
  // followed it.
  std::span<const Cut> Finish(std::int64_t now_unix_ms);

 private:
  Cut LineOf(std::string_view text, std::int64_t now_unix_ms) const;
  // A whole line, given without its line feed.
  void Take(std::string_view text, std::int64_t now_unix_ms);

  const bool clock_is_arrival_;
  std::string pending_;  // bytes after the last line feed
  // Where a cut's bytes are when they are not the caller's: a line joined
  // from pieces read apart, and an overlong line's piece.
  std::string joined_;
  std::string piece_;
  std::vector<Cut> cuts_;
  bool overlong_ = false;  // inside a line already handed on in part
};

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_SCANNER_H_
