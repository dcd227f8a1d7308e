#include "ferrow_stats/reader.h"

#include "ferrow_stats/line.h"
#include "ferrow_stats/timestamp.h"

namespace ferrow_stats {
namespace {

// The metrics of a line: its probe, or the end of its run. They tell when a
// line came, also for a saved file: when it was read if nothing says more.
void Count(metrics::SharedMetrics& metrics, const Step& step,
           std::int64_t unix_ms) {
  if (step.kind == LineKind::kReply || step.kind == LineKind::kFailure) {
    metrics.Probe(step.target, step.kind == LineKind::kReply, step.micros,
                  unix_ms);
  }
  if (step.ends_run) metrics.RunDone(step.run_target);
}

}  // namespace

void Reader::Stamp(const Cut& cut) {
  // A line stamped already keeps its stamp; one without a time gets none.
  if (!options_.timestamps || cut.stamp_bytes > 0 || cut.arrival_ms < 0) {
    return;
  }
  // Lines come by the thousand in one read: format each time once.
  if (stamp_.empty() || stamp_ms_ != cut.arrival_ms) {
    stamp_ = Rfc3339(cut.arrival_ms);
    stamp_.push_back(' ');
    stamp_ms_ = cut.arrival_ms;
  }
  echo_.append(stamp_);
}

void Reader::Take(std::span<const Cut> cuts) {
  echo_.clear();
  errors_.clear();
  for (const Cut& cut : cuts) {
    if (cut.begins) {
      const Line line =
          cut.overlong ? Line{} : ParseLine(cut.text.substr(cut.stamp_bytes));
      const Step step = Add(tally_, line, cut.arrival_ms);
      if (metrics_ != nullptr) {
        Count(*metrics_, step,
              cut.arrival_ms >= 0 ? cut.arrival_ms : cut.read_ms);
      }
      Stamp(cut);
      if (options_.copy_errors && step.kind == LineKind::kError) {
        errors_.append(cut.text).push_back('\n');
      }
    }
    echo_.append(cut.text);
    if (cut.ends) echo_.push_back('\n');
  }
}

std::string_view Reader::Feed(std::string_view bytes,
                              std::int64_t now_unix_ms) {
  Take(scanner_.Feed(bytes, now_unix_ms));
  return echo_;
}

std::string_view Reader::Finish(std::int64_t now_unix_ms) {
  Take(scanner_.Finish(now_unix_ms));
  return echo_;
}

}  // namespace ferrow_stats
