#ifndef FERROW_CLI_TALLY_H_
#define FERROW_CLI_TALLY_H_

#include <cstdint>
#include <mutex>
#include <vector>

namespace cli {

// The probe tally. The prober writes it; the summary reads it while the
// prober may still be running, so each access holds the lock and a reading
// is one consistent copy.
class Tally {
 public:
  struct Reading {
    std::int64_t probes = 0;
    std::int64_t replies = 0;
    std::vector<std::int64_t> reply_times;  // ns, one per reply, in order
  };

  // Counts a failed probe; returns the number of probes so far.
  std::int64_t AddFailure();

  // Counts a reply that took elapsed_ns; returns the number of probes so far.
  std::int64_t AddReply(std::int64_t elapsed_ns);

  Reading Snapshot() const;

 private:
  mutable std::mutex mu_;
  Reading counts_;
};

}  // namespace cli

#endif  // FERROW_CLI_TALLY_H_
