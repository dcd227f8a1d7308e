#ifndef FERROW_PLATFORM_REPLACE_FILE_H_
#define FERROW_PLATFORM_REPLACE_FILE_H_

#include <string>
#include <string_view>

namespace platform {

// Replaces the file at path with text so that a reader sees either the
// old file or the whole new one, never a part: the text goes to a new file
// in the same directory (a hidden name that does not end like path, so a
// collector reading *.prom skips it), is flushed to the disk, and is then
// renamed over path. On failure path is left as it was, the temporary file
// is removed, and *error holds a short lower-case reason.
bool ReplaceFile(const std::string& path, std::string_view text,
                 std::string* error);

}  // namespace platform

#endif  // FERROW_PLATFORM_REPLACE_FILE_H_
