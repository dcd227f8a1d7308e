#ifndef FERROW_PLATFORM_ERROR_TEXT_H_
#define FERROW_PLATFORM_ERROR_TEXT_H_

#include <string>

namespace platform {

// A system error number (errno, or GetLastError()) as a short lower-case
// reason for a message, e.g. "no space left on device".
std::string ErrorText(long code);

// A system's own message as ours quote it after a colon: "Address already in
// use" reads "address already in use". Only ASCII letters change, whatever
// the locale.
inline std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] += 'a' - 'A';
  return text;
}

// The resolver's texts, lowered throughout as they always were.
inline std::string LowerAll(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  }
  return text;
}

}  // namespace platform

#endif  // FERROW_PLATFORM_ERROR_TEXT_H_
