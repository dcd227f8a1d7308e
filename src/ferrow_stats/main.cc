// ferrow-stats: reads ferrow's output, passes it through as it comes, and
// ends with percentiles, jitter and a picture of the run.
#include <string>
#include <vector>

#include "ferrow_stats/run.h"
#include "platform/args.h"
#include "platform/output.h"

int main(int argc, char** argv) {
  // Before the input file or the picture file opens: neither may take the
  // number of a closed standard stream.
  platform::PrepareStreams();
  std::vector<std::string> args = platform::Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return ferrow_stats::Run(args);
}
