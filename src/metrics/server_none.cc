// The endpoint of a build without Boost's headers: it cannot serve, and
// the option table offers no --listen there.
#include "metrics/server.h"

namespace metrics {

struct MetricsServer::State {};

// The handler by value, as the serving build takes it.
base::Status MetricsServer::Start(
    const std::string&, int,
    Handler,  // NOLINT(performance-unnecessary-value-param)
    std::unique_ptr<MetricsServer>*, HttpLimits,
    ProbeHandler,  // NOLINT(performance-unnecessary-value-param)
    std::int64_t,
    std::shared_ptr<WebGate>) {  // NOLINT(performance-unnecessary-value-param)
  return base::Status::Unavailable("built without --listen");
}

MetricsServer::MetricsServer(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

MetricsServer::~MetricsServer() = default;

void MetricsServer::Stop() {}

int MetricsServer::Port() const { return 0; }

std::size_t MetricsServer::MostServed() const { return 0; }

std::size_t MetricsServer::MostRefused() const { return 0; }

}  // namespace metrics
