/*
 * Checks a listen address as text and splits it into host and port, without looking up names.
 * ParseListenAddress picks the form: a leading "[" means [IPv6]:PORT, a colon elsewhere IPv4:PORT,
 * and no colon a bare port, which leaves the host as ListenAddress sets it. Ipv4 and Ipv6 judge
 * the host, Port converts the number. *out is written only after every part has passed; otherwise
 * *error says why.
 */
#include "report/listen.h"

namespace report {
namespace {

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  out.append(s);
  out += '"';
  return out;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Five digits at most keep v within 99999, so it cannot overflow. Leading zeros are taken: "00080"
// is 80.
bool Port(std::string_view text, int* port) {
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

// Four decimal parts of 0 to 255, without leading zeros (which some
// readers take for octal).
bool Ipv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    std::size_t n = 0;
    int v = 0;
    // Stops after three digits; a fourth then fails the test for the dot, or is left over after
    // the last part.
    while (n < text.size() && Digit(text[n]) && n < 3) {
      v = v * 10 + (text[n] - '0');
      ++n;
    }
    if (n == 0 || v > 255 || (n > 1 && text[0] == '0')) return false;
    text.remove_prefix(n);
    if (part < 3) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
  }
  return text.empty();
}

// Groups of up to four hex digits, at most one "::", an optional IPv4
// tail: the forms inet_pton takes.
bool Ipv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  // Searching from gap + 1 rather than gap + 2 also finds the overlapping pair in ":::".
  if (gap != std::string_view::npos &&
      text.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  int groups = 0;
  std::string_view rest = text;
  if (gap != std::string_view::npos) {
    rest = text.substr(0, gap);
  }
  // Counts the groups of one side of the gap (or of the whole).
  const auto side = [&groups](std::string_view s, bool last) {
    // Nothing on this side of the gap, as on both sides of "::", adds no groups.
    if (s.empty()) return true;
    for (;;) {
      const std::size_t colon = s.find(':');
      const std::string_view g = s.substr(0, colon);
      if (last && colon == std::string_view::npos &&
          g.find('.') != std::string_view::npos) {
        if (!Ipv4(g)) return false;
        groups += 2;
        return true;
      }
      // An empty group means a stray single colon, as at the end of "1::2:".
      if (g.empty() || g.size() > 4) return false;
      for (const char c : g) {
        if (!Digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
          return false;
        }
      }
      ++groups;
      if (colon == std::string_view::npos) return true;
      s.remove_prefix(colon + 1);
    }
  };
  if (gap == std::string_view::npos) {
    return side(text, true) && groups == 8;
  }
  if (!side(rest, false) || !side(text.substr(gap + 2), true)) return false;
  // At most seven, so that the gap stands for at least one group of zeros.
  return groups <= 7;
}

}  // namespace

bool ParseListenAddress(std::string_view text, ListenAddress* out,
                        std::string* error) {
  ListenAddress a;
  std::string_view port = text;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      *error = "missing \"]\" after the IPv6 address";
      return false;
    }
    const std::string_view host = text.substr(1, close - 1);
    if (!Ipv6(host)) {
      *error = Quoted(host) + " is not an IPv6 address";
      return false;
    }
    if (close + 1 >= text.size() || text[close + 1] != ':') {
      *error = "missing \":PORT\" after the IPv6 address";
      return false;
    }
    a.host = std::string(host);
    // For "[::1]:" this is the empty string at the end of text, which Port rejects.
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':');
             colon != std::string_view::npos) {
    const std::string_view host = text.substr(0, colon);
    // Split at the last colon, "::1:80" leaves the host "::1"; a colon still in it means IPv6
    // without brackets.
    if (host.find(':') != std::string_view::npos) {
      *error = "an IPv6 address needs brackets: [ADDRESS]:PORT";
      return false;
    }
    if (!Ipv4(host)) {
      *error = Quoted(host) + " is not an IPv4 address (names are not taken)";
      return false;
    }
    a.host = std::string(host);
    port = text.substr(colon + 1);
  }
  if (!Port(port, &a.port)) {
    *error = "port " + Quoted(port) + " is not in 1..65535";
    return false;
  }
  *out = std::move(a);
  return true;
}

}  // namespace report
