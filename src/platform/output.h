#ifndef FERROW_PLATFORM_OUTPUT_H_
#define FERROW_PLATFORM_OUTPUT_H_

#include <string_view>

// Raw, unbuffered console output. An implementation must hand each text to
// the stream in a single write call (retrying only the unwritten rest after
// a partial write or an interruption), translate nothing (a line feed stays
// a line feed alone), and ignore failures.
namespace platform {

void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

// Ends the process at once with the status.
[[noreturn]] void Exit(int status);

}  // namespace platform

#endif  // FERROW_PLATFORM_OUTPUT_H_
