#ifndef FERROW_PLATFORM_WRITE_ALL_POSIX_H_
#define FERROW_PLATFORM_WRITE_ALL_POSIX_H_

#include <string_view>

namespace platform {

// Writes the whole text to fd, or up to the error that stopped it: returns
// 0 or that errno. A descriptor that is non-blocking (a stream shared with
// another process) is waited for rather than given up on, since its flags
// are not ours to change.
int WriteAll(int fd, std::string_view text);

}  // namespace platform

#endif  // FERROW_PLATFORM_WRITE_ALL_POSIX_H_
