#pragma once

// The guard against a fetch of a URL a model wrote reaching the machine
// itself or the networks behind it: only http and https URLs whose host is,
// or resolves only to, public addresses pass. Loopback, private, link-local,
// shared, unspecified, multicast and reserved ranges are refused, in IPv4 and
// IPv6 and in the IPv6 forms that embed an IPv4 address. The operator may
// exempt hosts by name and address ranges by CIDR; cloud metadata addresses
// (IPv4 link-local, fd00:ec2::254) stay refused whatever the exemptions say.
//
// The addresses checked are the ones the fetch must connect to: pin them
// (SsrfResolution::pin) so that a second resolution cannot answer another.
//
// Blocking: resolves names with the system resolver. Any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvexa::core::http {

// A URL that passed: its host as the URL names it, its port, and the
// addresses it resolved to (the literal itself for an address host).
struct SsrfResolution {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;
  bool literal = false;  // the host is an address: nothing to pin

  // The libcurl resolve entry "host:port:addr[,addr...]" that makes a
  // request to this URL connect only to the checked addresses; empty for a
  // literal host.
  std::string pin() const;
};

// Most addresses of one name looked at; a name that resolves to more is
// refused rather than half checked.
inline constexpr std::size_t kMaxResolvedAddresses = 64;

// Checks `url`; the refusal text says why ("SSRF blocked: ..."). `allowed`
// holds the operator's exemptions: host names (compared without ASCII case)
// and addresses or CIDR ranges ("10.1.0.0/16", "fd00::/8").
std::expected<SsrfResolution, std::string> check_ssrf(std::string_view url, std::span<const std::string> allowed);

// How an address text classifies: public, refused unless exempted, or
// always refused (cloud metadata). Text that is no address is Invalid.
enum class AddressClass { Public, Private, Metadata, Invalid };
AddressClass classify_address(std::string_view address);

}  // namespace corvexa::core::http
