#ifndef FERROW_PLATFORM_BCRYPT_H_
#define FERROW_PLATFORM_BCRYPT_H_

#include <optional>
#include <string>

// bcrypt through the system's crypt library (libcrypt, POSIX only: a
// build without it has no --web-config).
namespace platform {

// The hash of password under setting (a stored hash, or a salt from
// BcryptSalt), as crypt(3) makes it; none when the setting is not one it
// takes or the password holds a NUL.
std::optional<std::string> BcryptHash(const std::string& password,
                                      const std::string& setting);

// A fresh $2b$ salt of the given cost (4 to 31); none on a fault.
std::optional<std::string> BcryptSalt(int cost);

}  // namespace platform

#endif  // FERROW_PLATFORM_BCRYPT_H_
