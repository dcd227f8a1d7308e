/*
 * Describes the exporter's metrics page as data: help texts, failure reasons and the optional
 * families to show, with the caller's trailer moved in.
 */
#include "ferrow_exporter/page.h"

#include <utility>

#include "metrics/accumulator.h"

namespace ferrow_exporter {

metrics::PageSpec MetricsPage(
    std::function<std::string(metrics::PageFormat format)> trailer) {
  metrics::PageSpec spec;
  // The window's text stops after "in the last " with its space, leaving room for the span to
  // follow.
  spec.helps = {
      .probes = "Probes made: replies and failed connections.",
      .replies = "Probes that got a reply.",
      .failures = "Probes that failed, by reason.",
      .reply = "Handshake times of the replies.",
      .window = "Nearest-rank percentiles of the replies in the last ",
      .last_probe =
          "When the latest probe started, in seconds since the Unix epoch.",
  };
  spec.reasons = metrics::kReasons;
  spec.reason_label = "reason";
  spec.addresses = true;
  spec.lookups = true;
  spec.syn_retransmits = true;
  spec.trailer = std::move(trailer);
  return spec;
}

}  // namespace ferrow_exporter
