/*
 * Copies the argc entries of argv byte for byte into owned strings.
 */
#include "platform/args.h"

namespace platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
