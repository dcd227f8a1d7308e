#include "probe/target.h"

#include <algorithm>

namespace probe {
namespace {

// The port in plain decimal, 1 to 65535: as ferrow prints it, so never
// with a leading 0.
std::optional<std::uint16_t> Port(std::string_view s) {
  if (s.empty() || s.size() > 5 || s[0] == '0') return std::nullopt;
  if (s.find_first_not_of("0123456789") != s.npos) return std::nullopt;
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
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

KeyReading ParseTargetKey(std::string_view text) {
  std::string_view host;
  std::optional<std::uint16_t> port;
  std::optional<inet::Address> literal;
  if (!text.empty() && text[0] == '[') {
    // An IPv6 address, and only that: a name or a dotted quad goes bare.
    const std::size_t close = text.find("]:");
    if (close == text.npos) return {};
    host = text.substr(1, close - 1);
    if (host.find(':') == host.npos) return {};
    literal = inet::ParseLiteral(host);
    port = Port(text.substr(close + 2));
    if (!literal || !port) return {};
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == text.npos || colon == 0 || colon > kLongestHost) return {};
    host = text.substr(0, colon);
    port = Port(text.substr(colon + 1));
    if (!std::all_of(host.begin(), host.end(), IsNameChar) || !port) {
      return {};
    }
    literal = inet::ParseLiteral(host);
    if (!literal && IsNumbers(host)) return {{}, KeyFault::kNumericHost};
  }
  KeyReading r;
  r.fault = KeyFault::kNone;
  TargetKey& k = r.key.emplace(TargetKey());
  k.text_ = std::string(text);
  k.host_ = std::string(host);
  k.port_ = *port;
  k.literal_ = std::move(literal);
  return r;
}

}  // namespace probe
