#ifndef FERROW_PROBE_REASON_H_
#define FERROW_PROBE_REASON_H_

#include <cstddef>
#include <string_view>

#include "platform/fault.h"

// Why a probe failed, for the prober and for the metrics, which count by
// it: the platform's list (platform/fault.h), where the connectors classify
// their errors, and the label text of each. A header alone, so that the
// metrics can use it without the prober.
namespace probe {

using Reason = platform::Fault;
using enum platform::Fault;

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
