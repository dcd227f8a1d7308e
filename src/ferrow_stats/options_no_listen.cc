// A build without an HTTP library: no --listen, and the usage says why.
#include "ferrow_stats/options.h"

namespace ferrow_stats {

std::span<const OptionSpec> ListenOption() { return {}; }

std::string_view WithoutListen() {
  return "This build has no --listen: it was made without an HTTP library;\n"
         "--metrics writes the same metrics to a file.\n";
}

}  // namespace ferrow_stats
