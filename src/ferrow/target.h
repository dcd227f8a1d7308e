#ifndef FERROW_FERROW_TARGET_H_
#define FERROW_FERROW_TARGET_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inet/address.h"

namespace ferrow {

using LookupFn =
    std::function<bool(const std::string& host, std::vector<inet::Address>* out,
                       std::string* err)>;

struct Target {
  bool ok = false;
  std::string host_part;  // the literal as typed, or the chosen address text
  std::string message;    // the line to print (with its line feed), if any
  inet::Address address;  // what host_part stands for, to dial
};

// Resolves the target host: a literal is used as typed with no lookup and no
// message; a name is looked up once and one address of the wanted family is
// chosen and announced. An empty name, or one holding a bracket, fails as not
// found without a lookup. On failure, message holds the line to print before
// exiting with status 1.
Target ResolveTarget(const std::string& host, bool ipv6,
                     const LookupFn& lookup);

// "host:port", or "[host]:port" when the host part contains a colon.
std::string DialAddress(const std::string& host_part, std::int64_t port);

}  // namespace ferrow

#endif  // FERROW_FERROW_TARGET_H_
