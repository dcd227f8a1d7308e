#ifndef FERROW_PLATFORM_DESCRIPTORS_H_
#define FERROW_PLATFORM_DESCRIPTORS_H_

#include <cstddef>

namespace platform {

// Descriptors the process may still open, less spare ones; the largest
// size_t where the system has no such limit.
std::size_t DescriptorRoom(std::size_t spare);

}  // namespace platform

#endif  // FERROW_PLATFORM_DESCRIPTORS_H_
