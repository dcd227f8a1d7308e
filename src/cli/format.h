#ifndef FERROW_CLI_FORMAT_H_
#define FERROW_CLI_FORMAT_H_

#include <string>

namespace cli {

// printf-style formatting into a string of whatever length it needs.
[[gnu::format(printf, 1, 2)]] std::string Sprintf(const char* fmt, ...);

}  // namespace cli

#endif  // FERROW_CLI_FORMAT_H_
