#ifndef FERROW_CLI_RUN_H_
#define FERROW_CLI_RUN_H_

namespace cli {

// The whole run, from the command line to the summary. Every early way out
// ends the process itself (status 1 or 2, or 0 for help and version); a
// return means the summary is printed and the status is 0. A prober still
// running then is neither stopped nor waited for.
void Run(int argc, char** argv);

}  // namespace cli

#endif  // FERROW_CLI_RUN_H_
