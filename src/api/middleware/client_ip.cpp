/*
 * Works out which address a request came from, believing forwarding headers only when the direct
 * peer is a configured proxy. resolve_from_request parses the peer address and passes it to
 * resolve_real_client_ip, which tests it against TrustedProxies and then tries the headers in a
 * fixed order. The helpers turn header text into IpAddress values, and the same proxy list is used
 * again to skip known hops in the forwarding chains. When no header yields an address, the peer is
 * the answer.
 */
#include "api/middleware/client_ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "core/log.h"
#include "core/text.h"

namespace corvexa::api {

namespace {

// Absent, unreadable and all-zero addresses give the same empty result, so the caller moves on to
// the next header.
std::optional<IpAddress> parse_single_header(const Headers& headers, std::string_view name) {
  const auto value = headers.get(name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  auto address = IpAddress::parse(core::trim_white_space(*value));
  if (!address || address->is_unspecified()) return std::nullopt;
  return address;
}

// Returns at least one piece and keeps empty ones: "a, b," gives "a", "b" and "". The pieces are
// views into `text`, which must outlive them.
std::vector<std::string_view> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = text.find(separator);
    out.push_back(core::trim_white_space(text.substr(0, at)));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

std::string_view strip_quotes(std::string_view s) {
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  return s;
}

// One Forwarded element's "for" address, or nothing (an empty slot).
std::optional<IpAddress> forwarded_for(std::string_view element) {
  for (const std::string_view param : split_trimmed(element, ';')) {
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !core::ascii_iequals(param.substr(0, eq), "for")) continue;
    std::string_view value = strip_quotes(param.substr(eq + 1));
    // These forms name a hop without giving its address, so the slot is empty and ends the
    // caller's walk through this header.
    if (value.starts_with('_') || core::ascii_iequals(value, "unknown")) return std::nullopt;
    if (value.starts_with('[')) {
      const std::size_t close = value.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      // Brackets enclose an IPv6 address, so a port after "]" is dropped.
      value = value.substr(1, close - 1);
    } else if (std::count(value.begin(), value.end(), ':') == 1) {
      // Exactly one colon means IPv4 with a port. An unbracketed IPv6 address has more and is left
      // whole.
      value = value.substr(0, value.find(':'));
    }
    if (auto address = IpAddress::parse(value)) return address;
  }
  return std::nullopt;
}

std::optional<IpAddress> x_forwarded_for_element(std::string_view element) {
  // The whole element is tried first so that the colons of a bare IPv6 address are not taken for a
  // port separator.
  if (auto whole = IpAddress::parse(element)) return whole;
  if (element.starts_with('[')) {
    const std::size_t close = element.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return IpAddress::parse(element.substr(1, close - 1));
  }
  const std::size_t colon = element.rfind(':');
  // Past this test the element has a single colon, so cutting there removes a port as in
  // "host:port".
  if (colon == std::string_view::npos || element.find(':') != colon) return std::nullopt;
  return IpAddress::parse(element.substr(0, colon));
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // 45 characters is the longest text form of an IPv6 address, the one with an embedded IPv4 tail.
  if (text.empty() || text.size() > 45) return std::nullopt;
  // inet_pton needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  IpAddress out;
  if (inet_pton(AF_INET, copy.c_str(), out.bytes.data()) == 1) return out;
  out.v6 = true;
  if (inet_pton(AF_INET6, copy.c_str(), out.bytes.data()) == 1) return out;
  return std::nullopt;
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN];
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

// Reduces an IPv4-mapped IPv6 address to plain IPv4: ten zero bytes, two 0xff bytes, then the four
// address bytes at 12 to 15. Other addresses come back unchanged.
IpAddress IpAddress::unmapped() const {
  constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!v6 || !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) return *this;
  IpAddress out;
  std::copy(bytes.begin() + 12, bytes.end(), out.bytes.begin());
  return out;
}

bool IpAddress::is_loopback() const {
  const IpAddress plain = unmapped();
  if (!plain.v6) return plain.bytes[0] == 127;
  return std::all_of(bytes.begin(), bytes.end() - 1, [](std::uint8_t b) { return b == 0; }) && bytes[15] == 1;
}

bool IpAddress::is_unspecified() const {
  // An IPv4 address uses only the first 4 of the 16 bytes.
  return std::all_of(bytes.begin(), bytes.begin() + (v6 ? 16 : 4), [](std::uint8_t b) { return b == 0; });
}

// Each entry is a bare address or address/prefix. One that cannot be read is logged and skipped,
// and the others still load.
TrustedProxies::TrustedProxies(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const std::string_view text = core::trim_white_space(entry);
    const std::size_t slash = text.find('/');
    auto address = IpAddress::parse(text.substr(0, slash));
    const unsigned width = address && address->v6 ? 128 : 32;
    // A bare address keeps the full width, so it matches only itself.
    unsigned prefix = width;
    bool usable = address.has_value();
    if (usable && slash != std::string_view::npos) {
      std::string_view digits = text.substr(slash + 1);
      // One leading "+" is dropped by hand because from_chars does not accept it.
      if (digits.starts_with('+')) digits.remove_prefix(1);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      // The prefix must be all digits and fit the family: "/33" is refused for IPv4 but accepted
      // for IPv6.
      usable = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && prefix <= width;
    }
    if (!usable) {
      core::log::event(core::log::Level::Warn, "trusted_proxies: ignoring unparseable CIDR/IP entry",
                       {{"entry", entry}});
      continue;
    }
    for (unsigned bit = prefix; bit < width; ++bit) address->bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
    networks_.push_back({*address, prefix});
  }
}

bool TrustedProxies::contains(const IpAddress& address) const {
  return std::any_of(networks_.begin(), networks_.end(), [&](const IpNetwork& net) {
    // Families never match each other, so a mapped IPv6 address is not compared with IPv4 entries.
    // A prefix of 0 skips the loop below and matches its whole family.
    if (net.network.v6 != address.v6) return false;
    for (unsigned bit = 0; bit < net.prefix; ++bit) {
      const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
      if ((address.bytes[bit / 8] & mask) != (net.network.bytes[bit / 8] & mask)) return false;
    }
    return true;
  });
}

IpAddress resolve_real_client_ip(const IpAddress& peer, const Headers& headers, const TrustedProxies& proxies,
                                 bool trust_forwarded_for) {
  // A client that connects directly could write any of these headers itself, so they count only
  // when the peer is a listed proxy.
  if (!trust_forwarded_for || proxies.empty() || !proxies.contains(peer)) return peer;
  // The two single-address headers come before the chains, and their value is returned without a
  // proxy test.
  if (auto address = parse_single_header(headers, "cf-connecting-ip")) return *address;
  if (auto address = parse_single_header(headers, "x-real-ip")) return *address;

  for (const std::string_view value : headers.get_all("forwarded")) {
    if (!is_visible_ascii(value)) continue;
    std::vector<std::optional<IpAddress>> slots;
    for (const std::string_view element : split_trimmed(value, ',')) {
      if (!element.empty()) slots.push_back(forwarded_for(element));
    }
    // Each proxy appends the hop it saw on the right, so the walk goes from the nearest hop
    // outwards and stops at the first address that is not a listed proxy.
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
      if (!*it) break;  // an empty slot abandons this header
      if (!proxies.contains(**it)) return **it;
    }
  }
  for (const std::string_view value : headers.get_all("x-forwarded-for")) {
    if (!is_visible_ascii(value)) continue;
    std::vector<IpAddress> hops;
    for (const std::string_view element : split_trimmed(value, ',')) {
      if (element.empty()) continue;
      if (auto address = x_forwarded_for_element(element)) hops.push_back(*address);
    }
    // With hops a, b, p where only p is a listed proxy, p is skipped and b is returned; a, further
    // left, is not considered. If all hops are listed, the next header value is tried.
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
      if (!proxies.contains(*it)) return *it;
    }
  }
  return peer;
}

IpAddress resolve_from_request(const HttpRequest& request, const TrustedProxies& proxies, bool trust_forwarded_for) {
  // An empty or unreadable peer address becomes a default IpAddress and then takes the same path
  // as a real one.
  const IpAddress peer = IpAddress::parse(request.peer_address).value_or(IpAddress{});
  return resolve_real_client_ip(peer, request.headers, proxies, trust_forwarded_for);
}

}  // namespace corvexa::api
