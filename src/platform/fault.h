#ifndef FERROW_PLATFORM_FAULT_H_
#define FERROW_PLATFORM_FAULT_H_

#include <cstddef>

namespace platform {

// Why a probe failed: the one list, into which the connectors classify the
// system's errors. The prober names it probe::Reason (probe/reason.h), with
// its texts; unscoped, as it indexes the metrics' failure counters, in this
// order.
enum Fault : std::size_t {
  kRefused,
  kTimeout,
  kUnreachable,
  kReset,
  kLookup,  // the target's name found no address
  kOther,   // anything else, a connection to itself included
};

}  // namespace platform

#endif  // FERROW_PLATFORM_FAULT_H_
