#ifndef FERROW_FERROW_TALLY_H_
#define FERROW_FERROW_TALLY_H_

#include <cstdint>

#include "ferrow/stats.h"

namespace ferrow {

// The probe tally: counts and the running statistics of the reply times in
// milliseconds, the same size however long the run. It has no lock of its
// own: in a run the prober counts into it and the summary reads it under the
// output lock (platform/output.h), each count in one step with its line.
class Tally {
 public:
  // Counts a failed probe; returns the number of probes so far.
  std::int64_t AddFailure();

  // Counts a reply that took elapsed_ns; returns the number of probes so far.
  std::int64_t AddReply(std::int64_t elapsed_ns);

  std::int64_t Probes() const { return probes_; }
  std::int64_t Replies() const { return reply_ms_.Count(); }
  // The reply times in milliseconds (ns / 1e6) in the order they came.
  const stats::Running& ReplyMs() const { return reply_ms_; }

 private:
  std::int64_t probes_ = 0;
  stats::Running reply_ms_;
};

}  // namespace ferrow

#endif  // FERROW_FERROW_TALLY_H_
