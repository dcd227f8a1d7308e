#ifndef FERROW_FERROW_STATS_INTERIM_H_
#define FERROW_FERROW_STATS_INTERIM_H_

#include <memory>
#include <string>
#include <thread>

namespace ferrow_stats {

// Interim summaries for standard error, written on a thread of their own, so
// that a standard error nobody reads never holds up the reading. At most one
// text waits: a newer one takes the place of one not yet begun.
class InterimWriter {
 public:
  InterimWriter() = default;
  InterimWriter(const InterimWriter&) = delete;
  InterimWriter& operator=(const InterimWriter&) = delete;
  // Drops a text not yet begun, and never waits for one being written: the
  // thread is then left to end with the process.
  ~InterimWriter();

  // Hands the text over and returns; the thread starts with the first one.
  // Where no thread can be had, the text is written here.
  void Hand(std::string text);

 private:
  struct State;
  static void WriteHanded(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace ferrow_stats

#endif  // FERROW_FERROW_STATS_INTERIM_H_
