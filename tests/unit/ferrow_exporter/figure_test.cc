#include "ferrow_exporter/figure.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ferrow_exporter {
namespace {

TEST(FigureTest, TheKernelsRoundTripUnlessASynWasSentAgain) {
  struct Case {
    const char* name;
    std::int64_t span_ns, rtt_us, syn_retransmits, min_reply_ns;
    std::int64_t micros;
    bool discarded;
  };
  const Case cases[] = {
      {"the kernel's figure", 4'800'000, 4'012, 0, 0, 4'012, false},
      // The last SYN's round trip would say 4 ms of a handshake of 1 s.
      {"a SYN sent again: the span", 1'004'600'600, 4'012, 1, 0, 1'004'601,
       false},
      {"two sent again", 3'008'000'000, 3'990, 2, 0, 3'008'000, false},
      {"no sample of the kernel's", 1'004'400'000, 0, 0, 0, 1'004'400, false},
      {"rounded to the microsecond", 1'499, 0, 0, 0, 1, false},
      {"the kernel's below the least", 4'800'000, 40, 0, 50'000, 40, true},
      {"the kernel's at the least", 4'800'000, 50, 0, 50'000, 50, false},
      // The least applies to the figure carried: here the span.
      {"the span above the least", 60'000, 40, 1, 50'000, 60, false},
      {"the span below the least", 40'000, 0, 0, 50'000, 40, true},
  };
  for (const Case& c : cases) {
    const ReplyFigure f =
        FigureOf(c.span_ns, c.rtt_us, c.syn_retransmits, c.min_reply_ns);
    EXPECT_EQ(f.micros, c.micros) << c.name;
    EXPECT_EQ(f.discarded, c.discarded) << c.name;
  }
}

}  // namespace
}  // namespace ferrow_exporter
