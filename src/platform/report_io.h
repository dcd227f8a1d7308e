#ifndef FERROW_PLATFORM_REPORT_IO_H_
#define FERROW_PLATFORM_REPORT_IO_H_

#include <string>
#include <string_view>

#include "base/status.h"

// What ferrow-stats needs of the system beyond console output (output.h)
// and its input (report_input.h): the terminal's width and character set,
// and a file to save.
namespace platform {

// The width of the terminal on standard output in columns; 0 when it is
// not a terminal.
int TerminalColumns();

// Whether the output may use UTF-8 characters (the locale's character set,
// or the console's code page).
bool Utf8Output();

// Writes text to the named file. A regular file, or one that is not there
// yet, is replaced whole (ReplaceFile), so that a reader never sees part of
// it; anything else the name gives (a device such as /dev/stdout, a pipe, a
// link) is opened and written in place, as the user asked for that very
// thing. A failure is kIo.
base::Status SaveFile(const std::string& path, std::string_view text);

}  // namespace platform

#endif  // FERROW_PLATFORM_REPORT_IO_H_
