#pragma once

// The absolute URLs the desktop window deals in (the daemon's dashboard, the
// pages it navigates to, links it hands to the system), parsed once into the
// parts the window's policies compare. Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvexa::desktop {

// An absolute URL. `scheme` and `host` are lower-cased; an IPv6 host keeps its
// brackets ("[::1]"); `port` is the explicit port, none when the URL names
// none or names the scheme's default port.
struct WebUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string text;  // the URL as given

  // "scheme://host[:port]" with the scheme's default port left out; for a
  // URL without a host (mailto:, about:) the scheme followed by ":".
  std::string origin() const;
  // The explicit port, else the scheme's default (80, 443), else none.
  std::optional<std::uint16_t> effective_port() const;
};

// Parses `text` as an absolute URL. http and https need a host; a port must be
// decimal and at most 65535. The error is the parser's text.
std::expected<WebUrl, std::string> parse_web_url(std::string_view text);

// The host is "localhost" or below it ("a.localhost"), an IPv4 address in
// 127.0.0.0/8, or the IPv6 address ::1 (brackets allowed). An IPv4-mapped
// IPv6 address, any other address and any other name are not loopback.
bool is_loopback_host(std::string_view host);

// The text is an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1 (no
// brackets); names and an IPv4-mapped IPv6 address are not.
bool is_loopback_address(std::string_view address);

// The scheme is http or https and the host is loopback.
bool is_loopback_http_or_https(const WebUrl& url);

// For an https URL on a loopback host, the same URL with the scheme http (a
// port of 80 is then dropped as the default); nothing for any other URL. The
// embedded daemon speaks plain HTTP, so a sign-in provider sending the window
// back to https://localhost would otherwise fail.
std::optional<std::string> rewrite_https_loopback_to_http(const WebUrl& url);

// True when both URLs name one HTTP origin, counting every loopback spelling
// of the host ("localhost", "127.0.0.1", "[::1]") as the same host.
bool same_daemon_origin(const WebUrl& a, const WebUrl& b);

}  // namespace corvexa::desktop
