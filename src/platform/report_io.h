#ifndef FERROW_PLATFORM_REPORT_IO_H_
#define FERROW_PLATFORM_REPORT_IO_H_

#include <string>
#include <string_view>

// What ferrow-stats needs of the system beyond console output (output.h)
// and its input (report_input.h): the terminal's width and character set,
// and a file to write.
namespace platform {

// The width of the terminal on standard output in columns; 0 when it is
// not a terminal.
int TerminalColumns();

// Whether the output may use UTF-8 characters (the locale's character set,
// or the console's code page).
bool Utf8Output();

// Writes text to the named file, replacing it.
bool WriteFileText(const std::string& path, std::string_view text,
                   std::string* error);

}  // namespace platform

#endif  // FERROW_PLATFORM_REPORT_IO_H_
