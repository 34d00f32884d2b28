#pragma once

// The client address of a request. Forwarding headers count only when the
// trust switch is on and the TCP peer lies in a trusted proxy network;
// otherwise the peer is the client, whatever the headers say. Immutable once
// built; read by all requests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http/message.h"

namespace corvexa::api {

// An IPv4 or IPv6 address. An IPv4-mapped IPv6 address stays IPv6.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4

  // Strict standard text forms only (no leading zeros in an IPv4 octet, no
  // brackets, no zone).
  static std::optional<IpAddress> parse(std::string_view text);
  std::string text() const;
  // The IPv4 address an IPv4-mapped IPv6 address (::ffff:a.b.c.d) stands
  // for; any other address as it is.
  IpAddress unmapped() const;
  bool is_loopback() const;     // 127.0.0.0/8 (also IPv4-mapped) or ::1
  bool is_unspecified() const;  // 0.0.0.0 or ::
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct IpNetwork {
  IpAddress network;  // host bits cleared
  unsigned prefix = 0;
};

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Entries "10.0.0.0/8", "::1", " 192.0.2.1 "; an unusable one is skipped
  // with the warning "trusted_proxies: ignoring unparseable CIDR/IP entry".
  explicit TrustedProxies(const std::vector<std::string>& entries);

  bool contains(const IpAddress& address) const;
  bool empty() const { return networks_.empty(); }

 private:
  std::vector<IpNetwork> networks_;
};

// The client address: the peer, unless trust applies and a forwarding header
// (CF-Connecting-IP, X-Real-IP, Forwarded, X-Forwarded-For, in that order)
// names the first untrusted hop from the right.
IpAddress resolve_real_client_ip(const IpAddress& peer, const Headers& headers, const TrustedProxies& proxies,
                                 bool trust_forwarded_for);

// As above for a request; a request without a peer counts as 0.0.0.0.
IpAddress resolve_from_request(const HttpRequest& request, const TrustedProxies& proxies, bool trust_forwarded_for);

}  // namespace corvexa::api
