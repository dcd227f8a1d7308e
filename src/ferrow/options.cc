/*
 * Binds each flag to a field of the caller's Settings through a pointer, so *s must stay in place
 * while the options are used. Host and port have no flag: Run takes them from the positional
 * arguments.
 */
#include "ferrow/options.h"

namespace ferrow {

std::vector<flags::Option> RegisterOptions(Settings* s) {
  return {
      flags::Bool("help", 'h', "Show help", &s->help),
      flags::Bool("version", 'v', "Show version", &s->version),
      flags::Int("count", 'c', "Number of probes", &s->count),
      flags::Duration("timeout", 's', "Timeout", &s->timeout_ns),
      flags::Bool("infinite", 't', "Infinite probes", &s->infinite),
      flags::Bool("ipv6", '6', "Use IPv6; requires domain name", &s->ipv6),
      flags::Bool("fast", 'f',
                  "Fast mode; reduce delay between successful probes",
                  &s->fast),
  };
}

}  // namespace ferrow
