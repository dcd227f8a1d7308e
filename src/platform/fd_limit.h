#ifndef FERROW_PLATFORM_FD_LIMIT_H_
#define FERROW_PLATFORM_FD_LIMIT_H_

#include <cstddef>

namespace platform {

// Raises the process's soft limit of open descriptors to its hard one, for
// a program that keeps many connections open at once, and returns the soft
// limit it then has. Nothing where the platform has no such limit (the
// largest size_t then); a refusal is left as it is.
std::size_t RaiseDescriptorLimit();

}  // namespace platform

#endif  // FERROW_PLATFORM_FD_LIMIT_H_
