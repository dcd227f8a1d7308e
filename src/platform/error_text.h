#ifndef FERROW_PLATFORM_ERROR_TEXT_H_
#define FERROW_PLATFORM_ERROR_TEXT_H_

#include <string>

namespace platform {

// A system error number (errno, or GetLastError()) as a short lower-case
// reason for a message, e.g. "no space left on device".
std::string ErrorText(long code);

}  // namespace platform

#endif  // FERROW_PLATFORM_ERROR_TEXT_H_
