#ifndef FERROW_FERROW_EXPORTER_FIGURE_H_
#define FERROW_FERROW_EXPORTER_FIGURE_H_

#include <cstdint>

namespace ferrow_exporter {

// What a reply counts as.
struct ReplyFigure {
  std::int64_t micros = 0;
  bool discarded = false;  // faster than the least reply that counts
};

// The one rule for a reply's figure. The kernel's round trip (rtt_us, 0 or
// less: none) is that of the last SYN: it tells the whole handshake only
// when no SYN was sent again. Else the figure is span_ns, timed from the
// probe's start (the first SYN), rounded to the microsecond. A reply below
// min_reply_ns, by the figure it carries, is discarded.
ReplyFigure FigureOf(std::int64_t span_ns, std::int64_t rtt_us,
                     std::int64_t syn_retransmits, std::int64_t min_reply_ns);

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_FIGURE_H_
