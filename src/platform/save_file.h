#ifndef FERROW_PLATFORM_SAVE_FILE_H_
#define FERROW_PLATFORM_SAVE_FILE_H_

#include <string>
#include <string_view>

#include "base/status.h"

namespace platform {

// Writes text to the named file. A regular file, or one that is not there
// yet, is replaced whole (ReplaceFile), so that a reader never sees part of
// it; anything else the name gives (a device such as /dev/stdout, a pipe, a
// link) is opened and written in place, as the user asked for that very
// thing. A failure is kIo.
base::Status SaveFile(const std::string& path, std::string_view text);

}  // namespace platform

#endif  // FERROW_PLATFORM_SAVE_FILE_H_
