/*
 * Parses the --probe-allow list into networks and a mark for the fleet's own targets, then answers
 * whether a target may be probed. Parse stores IPv4-mapped networks in IPv4 form and Inside
 * converts addresses likewise, so that the two can be compared byte by byte.
 */
#include "ferrow_exporter/probe_allow.h"

#include <optional>
#include <utility>

#include "flags/quote.h"

namespace ferrow_exporter {
namespace {

// Whether address's first bits bits are those of base (both the same
// length).
bool Within(const inet::Address& address, const inet::Address& base, int bits) {
  if (address.size() != base.size()) return false;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    // Whole bytes are compared until fewer than 8 bits are left: for 12 bits the masks are 0xFF,
    // then 0xF0. With 0 bits the loop never runs, and any address of the same length matches.
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if (((address[i] ^ base[i]) & mask) != 0) return false;
  }
  return true;
}

// The prefix length of "/BITS": 0 to most, plain decimal.
std::optional<int> Bits(std::string_view text, int most) {
  // Three digits at most keep v from overflowing; "0" passes, but "08" does not.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > most) return std::nullopt;
  return v;
}

}  // namespace

base::Result<ProbeAllow> ProbeAllow::Parse(std::string_view list) {
  ProbeAllow a;
  a.given_ = true;
  bool none = false;
  std::size_t items = 0;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    ++items;
    // Catches an empty list too, and a comma at the end, which leaves an empty last item.
    if (item.empty()) {
      return base::Status::Invalid("an empty item");
    }
    if (item == "none") {
      none = true;
    } else if (item == "targets") {
      a.targets_ = true;
    } else {
      const std::size_t slash = item.find('/');
      const std::optional<inet::Address> base =
          inet::ParseLiteral(item.substr(0, slash));
      if (!base) {
        return base::Status::Invalid(
            flags::QuoteText(item) +
            " is not a network such as 10.0.0.0/8 or 2001:db8::/32, "
            "an address, \"targets\" or \"none\"");
      }
      // A mapped network is the IPv4 one, as the addresses are.
      const bool mapped = inet::IsMapped(*base);
      const int most = static_cast<int>(base->size()) * 8;
      std::optional<int> bits = most;
      if (slash != item.npos) bits = Bits(item.substr(slash + 1), most);
      if (!bits || (mapped && *bits < 96)) {
        return base::Status::Invalid("the prefix of " + flags::QuoteText(item) +
                                     " is not a length from 0 to " +
                                     std::to_string(most));
      }
      Network n{inet::Unmapped(*base), mapped ? *bits - 96 : *bits};
      // Bits past the prefix are most likely a mistake in the length.
      inet::Address masked(n.base.size(), 0);
      for (std::size_t i = 0; i < masked.size(); ++i) {
        const int left = n.bits - static_cast<int>(i) * 8;
        const unsigned mask = left >= 8   ? 0xFFu
                              : left <= 0 ? 0u
                                          : (0xFFu << (8 - left)) & 0xFFu;
        masked[i] = static_cast<std::uint8_t>(n.base[i] & mask);
      }
      if (masked != n.base) {
        return base::Status::Invalid(
            flags::QuoteText(item) + " has bits set past its prefix: " +
            inet::AddressText(masked) + "/" + std::to_string(n.bits));
      }
      a.networks_.push_back(std::move(n));
    }
    if (comma == list.npos) break;
    list.remove_prefix(comma + 1);
  }
  // Checked after the loop, since "none" may stand anywhere in the list. Alone it leaves given_
  // set with nothing allowed, so Ask refuses every key.
  if (none && items > 1) {
    return base::Status::Invalid("\"none\" goes alone");
  }
  return a;
}

ProbeAllow::Verdict ProbeAllow::Ask(const probe::TargetKey& key,
                                    bool in_fleet) const {
  if (!given_) return Verdict::kProbe;
  if (targets_ && in_fleet) return Verdict::kProbe;
  // Without networks no address could be allowed, so a name is refused with no need to look it up.
  if (networks_.empty()) return Verdict::kRefuse;
  if (const std::optional<inet::Address>& a = key.Literal()) {
    return Inside(*a) ? Verdict::kProbe : Verdict::kRefuse;
  }
  // A name's address isn't known here: the caller has to put the one it finds to Inside before
  // probing.
  return Verdict::kProbeIfInside;
}

bool ProbeAllow::Inside(const inet::Address& address) const {
  const inet::Address a = inet::Unmapped(address);
  for (const Network& n : networks_) {
    if (Within(a, n.base, n.bits)) return true;
  }
  return false;
}

}  // namespace ferrow_exporter
