#include "ferrow/run.h"

// Returning ends the process as exit does, with a prober that may still
// run: nothing it touches is destroyed at exit.
int main(int argc, char** argv) { return ferrow::Run(argc, argv); }
