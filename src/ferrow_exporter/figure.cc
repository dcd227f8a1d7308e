/*
 * Chooses one of two timings for a reply and tests that one against the minimum.
 */
#include "ferrow_exporter/figure.h"

namespace ferrow_exporter {

ReplyFigure FigureOf(std::int64_t span_ns, std::int64_t rtt_us,
                     std::int64_t syn_retransmits, std::int64_t min_reply_ns) {
  ReplyFigure f;
  if (rtt_us > 0 && syn_retransmits <= 0) {
    f.micros = rtt_us;
    f.discarded = rtt_us * 1000 < min_reply_ns;
  } else {
    // Adding 500 first makes 1499 ns give 1 and 1500 give 2.
    f.micros = (span_ns + 500) / 1000;
    f.discarded = span_ns < min_reply_ns;
  }
  return f;
}

}  // namespace ferrow_exporter
