#ifndef FERROW_PLATFORM_TERMINAL_H_
#define FERROW_PLATFORM_TERMINAL_H_

// What the terminal on standard output can show.
namespace platform {

// The width of the terminal on standard output in columns; 0 when it is
// not a terminal.
int TerminalColumns();

// Whether the output may use UTF-8 characters (the locale's character set,
// or the console's code page).
bool Utf8Output();

}  // namespace platform

#endif  // FERROW_PLATFORM_TERMINAL_H_
