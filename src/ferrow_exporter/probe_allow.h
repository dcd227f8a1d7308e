#ifndef FERROW_FERROW_EXPORTER_PROBE_ALLOW_H_
#define FERROW_FERROW_EXPORTER_PROBE_ALLOW_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "inet/address.h"
#include "probe/target.h"

// Which targets /probe may probe for whoever asks (--probe-allow): any, by
// default; none; the fleet's own; or those whose address is in one of the
// networks given.
namespace ferrow_exporter {

class ProbeAllow {
 public:
  // Parses a comma-separated list of networks ("10.0.0.0/8",
  // "2001:db8::/32", an address alone for itself), "targets", or "none"
  // alone. A fault is invalid, its message the reason.
  static base::Result<ProbeAllow> Parse(std::string_view list);

  // Whether anyone may probe anything: no list was given.
  bool Open() const { return !given_; }
  // Whether the fleet's own keys are allowed.
  bool Targets() const { return targets_; }

  enum class Verdict {
    kProbe,
    kRefuse,
    kProbeIfInside,  // a name: allowed if its address is Inside
  };
  // in_fleet: whether key is one of the fleet's.
  Verdict Ask(const probe::TargetKey& key, bool in_fleet) const;

  // Whether address is in one of the networks (an IPv4-mapped one as its
  // IPv4 form).
  bool Inside(const inet::Address& address) const;

 private:
  struct Network {
    inet::Address base;  // its bits past the prefix all 0
    int bits = 0;
  };
  bool given_ = false;
  bool targets_ = false;
  std::vector<Network> networks_;
};

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_PROBE_ALLOW_H_
