#ifndef FERROW_FERROW_OPTIONS_H_
#define FERROW_FERROW_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "flags/flags.h"

namespace ferrow {

// What the command line gives one run.
struct Settings {
  bool help = false;
  bool version = false;
  std::int64_t count = 4;
  std::int64_t timeout_ns = 2000000000;
  bool infinite = false;
  bool ipv6 = false;
  bool fast = false;
  std::string host;
  std::int64_t port = 80;
};

// The program's seven options, in registration order, writing into *s. The
// defaults already in *s become the options' default texts.
std::vector<flags::Option> RegisterOptions(Settings* s);

}  // namespace ferrow

#endif  // FERROW_FERROW_OPTIONS_H_
