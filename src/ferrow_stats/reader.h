#ifndef FERROW_FERROW_STATS_READER_H_
#define FERROW_FERROW_STATS_READER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ferrow_stats/scanner.h"
#include "ferrow_stats/tally.h"
#include "metrics/shared.h"

namespace ferrow_stats {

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

// ferrow's output as it is read: the scanner cuts it into lines, each line
// goes into the tally, and what it did there goes on to every output that
// follows the lines as they come: the text passed through, the copy of
// ferrow's errors, and the metrics, which so count exactly the lines read.
class Reader {
 public:
  // metrics, if any, must outlive the reader.
  Reader(Tally& tally, const ScanOptions& options,
         metrics::SharedMetrics* metrics = nullptr)
      : tally_(tally),
        options_(options),
        metrics_(metrics),
        scanner_(options.clock_is_arrival) {}
  Reader(Tally& tally, bool timestamps,
         metrics::SharedMetrics* metrics = nullptr)
      : Reader(tally, ScanOptions{timestamps, false, true}, metrics) {}

  // Takes the next bytes, which were read at now_unix_ms (-1: unknown),
  // and returns the ones to pass through now: whole lines only, except for
  // the pieces of an overlong line. The view is valid until the next call.
  std::string_view Feed(std::string_view bytes, std::int64_t now_unix_ms);

  // The input has ended: takes an unfinished last line and returns it to
  // pass through, with a line feed added.
  std::string_view Finish(std::int64_t now_unix_ms);

  // With copy_errors, ferrow's error lines that the last Feed or Finish
  // took, each whole with its line feed; valid until the next call.
  std::string_view Errors() const { return errors_; }

 private:
  void Take(std::span<const Cut> cuts);
  void Stamp(const Cut& cut);

  Tally& tally_;
  const ScanOptions options_;
  metrics::SharedMetrics* const metrics_;
  Scanner scanner_;
  std::string echo_;
  std::string errors_;
  std::string stamp_;  // the prefix for stamp_ms_; empty before the first
  std::int64_t stamp_ms_ = 0;
};

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_READER_H_
