// The option table's --listen, for a build with an HTTP library.
#include <string>

#include "ferrow_stats/options.h"
#include "metrics/monitor_options.h"

namespace ferrow_stats {
namespace {

base::Status Listen(Options& o, const std::string& text) {
  return metrics::SetListen(o, text, false);
}

constexpr OptionSpec kListen[] = {
    {"listen", "", "[HOST:]PORT",
     "serve the metrics over HTTP (HOST: 127.0.0.1)", Listen},
    {"web-config", "", "FILE", "TLS and basic authentication for --listen",
     flags::SetPart<Options, metrics::SetWebConfig>},
};

}  // namespace

std::span<const OptionSpec> ListenOption() { return kListen; }

std::string_view WithoutListen() { return ""; }

}  // namespace ferrow_stats
