#pragma once

// A socket address as the daemon's settings and files write it:
// "127.0.0.1:4545", "[::1]:4545". Host names are not addresses here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::api {

struct ListenAddress {
  std::string address;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;
  bool v6 = false;

  // "127.0.0.1:4545", "[::1]:4545".
  std::string text() const;
  // 127.0.0.0/8 or ::1.
  bool is_loopback() const;
};

// Reads "<IPv4>:<port>" or "[<IPv6>]:<port>"; nothing for any other text.
std::optional<ListenAddress> parse_listen_address(std::string_view text);

}  // namespace corvexa::api
