#ifndef FERROW_PLATFORM_WRITE_STREAM_H_
#define FERROW_PLATFORM_WRITE_STREAM_H_

#include <string_view>

// What each platform's output file gives the portable output functions
// (output.cc), which hold the lock around it.
namespace platform {

enum class Stream { kOut, kErr };

// The whole text, or up to the error that stopped it: returns 0 or that
// error's number (errno, or GetLastError()). The caller holds the stream's
// lock.
long WriteStream(Stream stream, std::string_view text);

}  // namespace platform

#endif  // FERROW_PLATFORM_WRITE_STREAM_H_
