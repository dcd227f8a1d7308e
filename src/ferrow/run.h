#ifndef FERROW_FERROW_RUN_H_
#define FERROW_FERROW_RUN_H_

namespace ferrow {

// The whole run, from the command line to the summary; returns the exit
// status: 2 for an option error, 1 for a missing host, a bad port, a target
// that does not resolve or a prober that cannot start, 0 for help, version
// and a run whose summary is printed. A prober still running then is
// neither stopped nor waited for: it holds its own share of what it uses,
// and after the summary it cannot print again (the output lock stays taken).
int Run(int argc, char** argv);

}  // namespace ferrow

#endif  // FERROW_FERROW_RUN_H_
