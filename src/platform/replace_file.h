#ifndef FERROW_PLATFORM_REPLACE_FILE_H_
#define FERROW_PLATFORM_REPLACE_FILE_H_

#include <string>
#include <string_view>

#include "base/status.h"

namespace platform {

// Replaces the file at path with text so that a reader sees either the
// old file or the whole new one, never a part: the text goes to a new file
// in the same directory, is flushed to the disk, and is then renamed over
// path, and the directory flushed after. Where the system can, the new
// file has no name until it is whole, so that a kill while it is written
// leaves nothing; else, and for the moment before the rename, it has a
// hidden temporary name (TempName) that does not end like path, so a
// collector reading *.prom skips it. On failure path is left as it was,
// the temporary file is removed, and the Status (kIo) holds a short
// lower-case reason.
//
// way kNamed gives the new file its temporary name from the start, as a
// system without nameless files does (and its tests).
enum class NewFile { kNameless, kNamed };
base::Status ReplaceFile(const std::string& path, std::string_view text,
                         NewFile way = NewFile::kNameless);

// Removes the temporary files of path that runs which are gone left
// behind (killed while replacing it): those whose process no longer runs,
// and those of this process's id, since an earlier process may have had
// it. Call before this process first replaces path. Failures are ignored:
// a file that stays is only litter.
void RemoveStaleTemps(const std::string& path);

// The directory path's file is in, as ReplaceFile writes it there: what
// comes before the last separator ('/', on Windows '\\' too), "/" for a
// file in the root, "" for a bare name (the working directory).
std::string DirectoryOf(const std::string& path);

// Whether path names a directory (through a link too); "" is the working
// directory.
bool IsDirectory(const std::string& path);

// The temporary name for the file base (a name without its directory):
// ".BASE.PID.SERIAL.tmp".
std::string TempName(std::string_view base, unsigned long pid, int serial);
// The process id in a temporary name of base, or 0 when name is not one.
unsigned long TempPid(std::string_view name, std::string_view base);

}  // namespace platform

#endif  // FERROW_PLATFORM_REPLACE_FILE_H_
