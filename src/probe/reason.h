#ifndef FERROW_PROBE_REASON_H_
#define FERROW_PROBE_REASON_H_

#include <cstddef>
#include <string_view>

// Why a probe failed: one list for the platform's connectors, which
// classify their errors into it, and for the metrics, which count by it.
// A header alone, so that the metrics can use it without the prober.
namespace probe {

// In the order of the counters of ferrow_failures_total on an exporter's
// page; unscoped, as it indexes them.
enum Reason : std::size_t {
  kRefused,
  kTimeout,
  kUnreachable,
  kReset,
  kLookup,  // the target's name found no address
  kOther,   // anything else, a connection to itself included
};

inline constexpr std::size_t kReasonCount = kOther + 1;

// The label text of each: lower case, static.
constexpr std::string_view ReasonText(Reason r) {
  switch (r) {
    case kRefused:
      return "refused";
    case kTimeout:
      return "timeout";
    case kUnreachable:
      return "unreachable";
    case kReset:
      return "reset";
    case kLookup:
      return "lookup";
    case kOther:
      break;
  }
  return "other";
}

}  // namespace probe

#endif  // FERROW_PROBE_REASON_H_
