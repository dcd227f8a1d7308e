#ifndef FERROW_PLATFORM_FD_LIMIT_H_
#define FERROW_PLATFORM_FD_LIMIT_H_

namespace platform {

// Raises the process's soft limit of open descriptors to its hard one, for
// a program that keeps many connections open at once. Nothing where the
// platform has no such limit; a refusal is left as it is.
void RaiseDescriptorLimit();

}  // namespace platform

#endif  // FERROW_PLATFORM_FD_LIMIT_H_
