/*
 * Hands the command line to cli::Run and exits with status 0 once it returns.
 */
#include "cli/run.h"

int main(int argc, char** argv) {
  cli::Run(argc, argv);
  return 0;
}
