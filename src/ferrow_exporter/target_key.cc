#include "ferrow_exporter/target_key.h"

#include <algorithm>

#include "inet/address.h"

namespace ferrow_exporter {
namespace {

bool IsPort(std::string_view s) {
  if (s.empty() || s.size() > 5 || s[0] == '0') return false;
  if (s.find_first_not_of("0123456789") != s.npos) return false;
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v <= 65535;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// A part the system's address parser reads as a number: decimal (octal
// with a leading 0) or hexadecimal after 0x.
bool IsNumberPart(std::string_view part) {
  if (part.empty()) return false;
  if (part.size() >= 2 && part[0] == '0' &&
      (part[1] == 'x' || part[1] == 'X')) {
    return part.substr(2).find_first_not_of("0123456789abcdefABCDEF") ==
           part.npos;
  }
  return part.find_first_not_of("0123456789") == part.npos;
}

// Whether every dot-separated part of host is a number (a final dot
// aside): what inet_aton and so getaddrinfo take as an IPv4 address in
// one of its old forms.
bool IsNumbers(std::string_view host) {
  // Digits and dots alone are an IPv4 address or a mistake, never a name.
  if (host.find_first_not_of("0123456789.") == host.npos) return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  for (;;) {
    const std::size_t dot = host.find('.');
    if (!IsNumberPart(host.substr(0, dot))) return false;
    if (dot == host.npos) return true;
    host.remove_prefix(dot + 1);
  }
}

}  // namespace

KeyFault TargetKeyFault(std::string_view text) {
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find("]:");
    if (close == text.npos) return KeyFault::kBad;
    const std::string_view host = text.substr(1, close - 1);
    return host.find(':') != host.npos && inet::IsLiteral(host) &&
                   IsPort(text.substr(close + 2))
               ? KeyFault::kNone
               : KeyFault::kBad;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == text.npos || colon == 0 || colon > kLongestHost) {
    return KeyFault::kBad;
  }
  const std::string_view host = text.substr(0, colon);
  if (!std::all_of(host.begin(), host.end(), IsNameChar) ||
      !IsPort(text.substr(colon + 1))) {
    return KeyFault::kBad;
  }
  if (IsNumbers(host) && !inet::IsLiteral(host)) return KeyFault::kNumericHost;
  return KeyFault::kNone;
}

}  // namespace ferrow_exporter
