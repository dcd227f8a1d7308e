#ifndef FERROW_PLATFORM_ARGS_H_
#define FERROW_PLATFORM_ARGS_H_

#include <string>
#include <vector>

namespace platform {

// The command line as UTF-8 bytes, argument 0 included, as the platform
// splits it. POSIX takes argv as it is.
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace platform

#endif  // FERROW_PLATFORM_ARGS_H_
