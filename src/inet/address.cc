/*
 * Converts IP addresses between text and bytes, and compares endpoints. ParseLiteral picks a
 * parser by whether there is a colon; the IPv6 one collects 16-bit groups, remembers where "::"
 * stood and fills in the zeros at the end, using the IPv4 one for a dotted tail. Unmapped reduces
 * IPv4-mapped addresses to 4 bytes, which lets SameEndpoint treat both forms alike.
 */
#include "inet/address.h"

#include <cstdio>

namespace inet {
namespace {

std::optional<Address> ParseIPv4(std::string_view text) {
  Address out;
  std::size_t i = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      // Tested at each digit, so value never passes 2559 and a long run of digits cannot overflow.
      if (value > 255) return std::nullopt;
      ++i;
    }
    const std::size_t len = i - start;
    // "0" passes, while an empty field and "01" do not.
    if (len == 0 || (len > 1 && text[start] == '0')) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Address> ParseIPv6(std::string_view text) {
  std::vector<std::uint16_t> groups;
  int gap = -1;  // index in groups where "::" stands
  std::size_t i = 0;
  // Taken before the loop, which expects a group ahead of each colon.
  if (text.substr(0, 2) == "::") {
    gap = 0;
    i = 2;
  }
  while (i < text.size()) {
    std::size_t end = text.find(':', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view field = text.substr(i, end - i);
    if (field.find('.') != std::string_view::npos) {
      if (end != text.size()) return std::nullopt;
      std::optional<Address> v4 = ParseIPv4(field);
      if (!v4) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      i = end;
      break;
    }
    // Empty after a single leading colon, as in ":1", or when a third colon follows "::".
    if (field.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : field) {
      const int d = HexValue(c);
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(d);
      // Limits the value, not the digits, so "00001" is accepted.
      if (value > 0xffff) return std::nullopt;
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (groups.size() > 8) return std::nullopt;
    i = end;
    if (i == text.size()) break;
    ++i;  // the colon
    // A second colon marks the gap at the number of groups so far: 1 for "1::2". The text may end
    // right after it.
    if (i < text.size() && text[i] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = static_cast<int>(groups.size());
      ++i;
    } else if (i == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (i != text.size()) return std::nullopt;
  // Also keeps the sizes below from wrapping, as at most 8 groups remain.
  if (gap < 0 ? groups.size() != 8 : groups.size() > 7) return std::nullopt;
  std::vector<std::uint16_t> full;
  const std::size_t split =
      gap < 0 ? groups.size() : static_cast<std::size_t>(gap);
  full.assign(groups.begin(), groups.begin() + static_cast<long>(split));
  // For "1::2", split is 1, so full grows to 8 - (2 - 1) = 7 and the last group makes 8. Without a
  // gap split is 8 and nothing is added.
  full.resize(8 - (groups.size() - split), 0);
  full.insert(full.end(), groups.begin() + static_cast<long>(split),
              groups.end());
  Address out;
  for (std::uint16_t g : full) {
    out.push_back(static_cast<std::uint8_t>(g >> 8));
    out.push_back(static_cast<std::uint8_t>(g & 0xff));
  }
  return out;
}

}  // namespace

std::optional<Address> ParseLiteral(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseIPv6(text);
  return ParseIPv4(text);
}

bool IsMapped(const Address& addr) {
  if (addr.size() != 16) return false;
  for (int i = 0; i < 10; ++i) {
    if (addr[i] != 0) return false;
  }
  return addr[10] == 0xff && addr[11] == 0xff;
}

Address Unmapped(const Address& addr) {
  if (!IsMapped(addr)) return addr;
  return Address(addr.end() - 4, addr.end());
}

bool SameEndpoint(const Endpoint& a, const Endpoint& b) {
  const Address x = Unmapped(a.address);
  // Without this two empty addresses would match. b needs no such test, since vectors of different
  // lengths are unequal.
  if (x.size() != 4 && x.size() != 16) return false;
  return a.port == b.port && x == Unmapped(b.address);
}

std::string AddressText(const Address& addr) {
  char buf[64];
  if (addr.size() == 4 || IsMapped(addr)) {
    // The last four bytes are all of an IPv4 address and the IPv4 part of a mapped one.
    const std::uint8_t* b = addr.data() + addr.size() - 4;
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  if (addr.size() != 16) return "";
  unsigned groups[8];
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned>(addr[2 * i] << 8 | addr[2 * i + 1]);
  }
  // The longest run of two or more zero groups becomes "::"; the first wins
  // a tie.
  int best_start = -1;
  // Starting at 1 is what leaves a lone zero group as "0".
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // The loop's own ++i makes the last step past the run.
      i += best_len - 1;
      continue;
    }
    // Separators go before a group, and "::" already ends in one: "1", "::", then "2" with no
    // further colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

}  // namespace inet
