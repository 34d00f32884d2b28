/*
 * Decides whether a URL may be fetched by looking at the addresses behind its host. check_ssrf
 * parses the URL with libcurl, takes a literal address as it is or resolves the name, and
 * classifies each address; one refused address refuses the whole URL. Addresses are compared in a
 * single 16-byte form, so IPv4 and IPv6 share one prefix test. The result carries the checked
 * addresses, and the later request must connect through pin(), or a fresh lookup could lead
 * elsewhere.
 */
#include "core/http/ssrf.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/text.h"

namespace corvexa::core::http {

namespace {

// An address as 16 bytes, IPv4 in its mapped form ::ffff:a.b.c.d.
using Bytes = std::array<std::uint8_t, 16>;

std::optional<Bytes> parse_address(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string owned(text);
  Bytes out{};
  in_addr v4{};
  if (::inet_pton(AF_INET, owned.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    // in_addr is already in network byte order, so the bytes land as a, b, c, d without swapping.
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, owned.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool has_prefix(const Bytes& a, const Bytes& net, unsigned bits) {
  for (unsigned i = 0; i < 16 && bits > 0; ++i) {
    const unsigned take = bits >= 8 ? 8 : bits;
    const std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((a[i] & mask) != (net[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

struct Range {
  Bytes net;
  unsigned bits;
};

Range v4_range(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, unsigned bits) {
  // The 96 covers the ::ffff: prefix, so an IPv4 range matches only addresses in mapped form.
  return Range{Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}, 96 + bits};
}

// Bytes after head stay zero. head must hold at most 16 bytes, since the copy has no bound of its
// own.
Range v6_range(std::initializer_list<std::uint8_t> head, unsigned bits) {
  Bytes net{};
  std::size_t i = 0;
  for (std::uint8_t byte : head) net[i++] = byte;
  return Range{net, bits};
}

// An address that matches nothing here and no metadata range counts as Public, so a further range
// to refuse has to be added to this list.
const std::vector<Range>& private_ranges() {
  static const std::vector<Range> ranges = {
      v4_range(0, 0, 0, 0, 8),        // "this network", 0.0.0.0 reaching the host itself
      v4_range(10, 0, 0, 0, 8),       // private
      v4_range(100, 64, 0, 0, 10),    // shared address space (carrier NAT)
      v4_range(127, 0, 0, 0, 8),      // loopback
      v4_range(172, 16, 0, 0, 12),    // private
      v4_range(192, 0, 0, 0, 24),     // protocol assignments
      v4_range(192, 168, 0, 0, 16),   // private
      v4_range(198, 18, 0, 0, 15),    // benchmarking
      v4_range(224, 0, 0, 0, 4),      // multicast
      v4_range(240, 0, 0, 0, 4),      // reserved, broadcast
      v6_range({0xfc}, 7),            // unique local
      v6_range({0xff}, 8),            // multicast
  };
  return ranges;
}

// The IPv4 address an IPv6 form carries (mapped ::ffff:0:0/96 is already
// the canonical form; compatible ::/96 and NAT64 64:ff9b::/96 are turned
// into it), so that it is judged as that IPv4 address.
Bytes embedded_v4(const Bytes& a) {
  static const Range kCompatible = v6_range({}, 96);  // :: and ::1 land in 0.0.0.0/8, refused as well
  static const Range kNat64 = v6_range({0x00, 0x64, 0xff, 0x9b}, 96);
  if (!has_prefix(a, kCompatible.net, kCompatible.bits) && !has_prefix(a, kNat64.net, kNat64.bits)) return a;
  Bytes out{};
  out[10] = out[11] = 0xff;
  std::copy(a.begin() + 12, a.end(), out.begin() + 12);
  return out;
}

// Metadata is tested before the private ranges because no exemption lifts it: fd00:ec2::254 also
// lies in fc00::/7 and would otherwise come out as Private, which can be exempted.
AddressClass classify(const Bytes& given) {
  const Bytes a = embedded_v4(given);
  static const Range kLinkLocal4 = v4_range(169, 254, 0, 0, 16);
  static const Range kLinkLocal6 = v6_range({0xfe, 0x80}, 10);
  static const Range kAwsMetadata6 = v6_range({0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54}, 128);
  // Link-local is where cloud metadata services answer.
  if (has_prefix(a, kLinkLocal4.net, kLinkLocal4.bits) || has_prefix(a, kLinkLocal6.net, kLinkLocal6.bits) ||
      has_prefix(a, kAwsMetadata6.net, kAwsMetadata6.bits)) {
    return AddressClass::Metadata;
  }
  for (const Range& range : private_ranges()) {
    if (has_prefix(a, range.net, range.bits)) return AddressClass::Private;
  }
  return AddressClass::Public;
}

// An exemption as a range: an address is a /32 or /128; "a/n" a CIDR.
std::optional<Range> exemption_range(std::string_view entry) {
  const std::size_t slash = entry.find('/');
  const auto address = parse_address(entry.substr(0, slash));
  // Host names in the allowed list end here and exempt nothing by range; check_ssrf matches them
  // by name instead.
  if (!address) return std::nullopt;
  const bool v4 = entry.substr(0, slash).find(':') == std::string_view::npos;
  unsigned bits = v4 ? 32 : 128;
  if (slash != std::string_view::npos) {
    const std::string_view text = entry.substr(slash + 1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bits);
    if (ec != std::errc() || end != text.data() + text.size() || bits > (v4 ? 32u : 128u)) return std::nullopt;
  }
  return Range{*address, v4 ? bits + 96 : bits};
}

bool exempted(const Bytes& address, std::span<const std::string> allowed) {
  for (const std::string& entry : allowed) {
    if (const auto range = exemption_range(entry); range && has_prefix(address, range->net, range->bits)) return true;
  }
  return false;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  // libcurl allocated the text, so it is copied and then released with curl_free.
  std::string text(out);
  curl_free(out);
  return text;
}

// The addresses `host` resolves to, as text, or the resolver's error text.
std::expected<std::vector<std::string>, std::string> resolve(const std::string& host) {
  addrinfo hints{};
  // Both families are requested, so that the check sees the IPv4 and the IPv6 addresses of a name.
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return std::unexpected(std::string(::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> held(found, &::freeaddrinfo);
  std::vector<std::string> out;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw = at->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr);
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    if (::inet_ntop(at->ai_family, raw, text.data(), text.size()) == nullptr) continue;
    std::string address(text.data());
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(std::move(address));
    // Duplicates are already dropped, so 64 distinct addresses pass and the 65th refuses the name.
    if (out.size() > kMaxResolvedAddresses) return std::unexpected(std::string("too many addresses"));
  }
  if (out.empty()) return std::unexpected(std::string("no address"));
  return out;
}

}  // namespace

AddressClass classify_address(std::string_view address) {
  const auto bytes = parse_address(address);
  return bytes ? classify(*bytes) : AddressClass::Invalid;
}

std::string SsrfResolution::pin() const {
  if (literal || addresses.empty()) return {};
  std::string out = host + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += ',';
    const bool v6 = addresses[i].find(':') != std::string::npos;
    out += v6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  return out;
}

std::expected<SsrfResolution, std::string> check_ssrf(std::string_view url, std::span<const std::string> allowed) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  const std::string owned(url);
  // No scheme is guessed, so a bare "example.com" is refused here.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(fmt::format("SSRF blocked: not a URL: {}", owned));
  }
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return std::unexpected(std::string("SSRF blocked: only http and https URLs may be fetched"));
  }
  auto host = url_part(parsed.get(), CURLUPART_HOST);
  // The flag supplies 80 or 443 when the URL names no port, so that pin() has one to write.
  const auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || host->empty() || !port) return std::unexpected(std::string("SSRF blocked: the URL names no host"));
  SsrfResolution out;
  // libcurl hands back a decimal port of at most 65535, so stoul does not throw and the cast loses
  // nothing.
  out.port = static_cast<std::uint16_t>(std::stoul(*port));
  std::string bare = *host;
  // libcurl returns an IPv6 host in brackets, which inet_pton does not accept: "[::1]" becomes
  // "::1". out.host keeps the URL's form.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  out.host = *host;
  // A host exempted by name is still resolved: its addresses must not be
  // cloud metadata.
  const bool named_exempt = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& entry) {
    return core::ascii_iequals(entry, bare);
  });
  if (parse_address(bare)) {
    out.literal = true;
    out.addresses = {bare};
  } else {
    auto addresses = resolve(bare);
    if (!addresses) {
      return std::unexpected(fmt::format("SSRF blocked: DNS resolution failed for {}: {}", bare, addresses.error()));
    }
    out.addresses = std::move(*addresses);
  }
  for (const std::string& address : out.addresses) {
    const auto bytes = parse_address(address);
    const AddressClass kind = bytes ? classify(*bytes) : AddressClass::Invalid;
    if (kind == AddressClass::Public) continue;
    if (kind == AddressClass::Metadata) {
      return std::unexpected(fmt::format("SSRF blocked: {} is a link-local or cloud metadata address", address));
    }
    if (kind == AddressClass::Private && (named_exempt || exempted(*bytes, allowed))) continue;
    return std::unexpected(
        fmt::format("SSRF blocked: {} resolves to a private or reserved address ({})", bare, address));
  }
  return out;
}

}  // namespace corvexa::core::http
