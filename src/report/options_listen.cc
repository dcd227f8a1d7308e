// The option table's --listen, for a build with an HTTP library.
#include <string>

#include "metrics/listen.h"
#include "report/options.h"

namespace report {
namespace {

bool Listen(Options& o, const std::string& text, std::string& error) {
  std::string why;
  if (!metrics::ParseListenAddress(text, &o.listen_address, &why)) {
    error = "invalid address '" + text + "' for --listen: " + why;
    return false;
  }
  o.listen = true;
  return true;
}

constexpr OptionSpec kListen[] = {
    {"listen", "", "[HOST:]PORT",
     "serve the metrics over HTTP (HOST: 127.0.0.1)", Listen},
};

}  // namespace

std::span<const OptionSpec> ListenOption() { return kListen; }

std::string_view WithoutListen() { return ""; }

}  // namespace report
