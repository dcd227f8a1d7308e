// ferrow-exporter: probes a fleet of targets' TCP handshakes on a schedule
// of its own and serves the metrics for Prometheus.
#include <string>
#include <vector>

#include "ferrow_exporter/app.h"
#include "platform/args.h"
#include "platform/output.h"

int main(int argc, char** argv) {
  // Before the targets file or a socket opens: neither may take the number
  // of a closed standard stream.
  platform::PrepareStreams();
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return ferrow_exporter::Run(args);
}
