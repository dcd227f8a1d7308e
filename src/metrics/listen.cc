/*
 * Splits a listening address into host and port and checks both. ParseListenAddress goes by the
 * first character and the last colon to tell a bracketed IPv6 host, an IPv4 host and a bare port
 * apart; the port check comes last and is shared by the three.
 */
#include "metrics/listen.h"

#include <optional>

#include "inet/address.h"

namespace metrics {
namespace {

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  out.append(s);
  out += '"';
  return out;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

bool Port(std::string_view text, int* port) {
  // Five digits at most keep v within 99999, so the sum cannot overflow; leading zeros pass, as in
  // "00080" for 80.
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (const char c : text) {
    if (!Digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = v;
  return true;
}

// inet_pton's IPv6 form: no group of more than four hex digits, which the
// literal parser takes when their value fits.
bool Ipv6(std::string_view text) {
  const std::optional<inet::Address> a = inet::ParseLiteral(text);
  if (!a || a->size() != 16) return false;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(':', at);
    if (end == std::string_view::npos) end = text.size();
    if (end - at > 4 && text.substr(at, end - at).find('.') == text.npos) {
      return false;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

base::Result<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress a;
  std::string_view port = text;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return base::Status::Invalid("missing \"]\" after the IPv6 address");
    }
    const std::string_view host = text.substr(1, close - 1);
    if (!Ipv6(host)) {
      return base::Status::Invalid(Quoted(host) + " is not an IPv6 address");
    }
    if (close + 1 >= text.size() || text[close + 1] != ':') {
      return base::Status::Invalid("missing \":PORT\" after the IPv6 address");
    }
    a.host = std::string(host);
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':');
             colon != std::string_view::npos) {
    const std::string_view host = text.substr(0, colon);
    // The split is at the last colon, so "::1:9469" leaves "::1" here: a colon still in the host
    // means an IPv6 address without brackets.
    if (host.find(':') != std::string_view::npos) {
      return base::Status::Invalid(
          "an IPv6 address needs brackets: [ADDRESS]:PORT");
    }
    if (!inet::IsLiteral(host)) {
      return base::Status::Invalid(
          Quoted(host) + " is not an IPv4 address (names are not taken)");
    }
    a.host = std::string(host);
    port = text.substr(colon + 1);
  }
  if (!Port(port, &a.port)) {
    return base::Status::Invalid("port " + Quoted(port) +
                                 " is not in 1..65535");
  }
  return a;
}

}  // namespace metrics
