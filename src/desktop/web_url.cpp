/*
 * Turns address text into comparable parts and tells whether two addresses mean the same local
 * server. parse_web_url() does the normalising: it lower-cases scheme and host and drops a default
 * port. origin() and same_daemon_origin() rely on that, so a WebUrl filled in by hand has to
 * follow the same form. The loopback tests work on the text alone and look up no names.
 */
#include "desktop/web_url.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/text.h"


namespace corvexa::desktop {

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

}  // namespace

std::string WebUrl::origin() const {
  if (host.empty()) return scheme + ":";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::optional<std::uint16_t> WebUrl::effective_port() const { return port ? port : default_port(scheme); }

std::expected<WebUrl, std::string> parse_web_url(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  WebUrl url;
  url.text = std::string(text);
  url.scheme = core::ascii_lower(parsed->scheme());
  url.host = core::ascii_lower(parsed->encoded_host());
  const bool special = url.scheme == "http" || url.scheme == "https";
  if (special && url.host.empty()) return std::unexpected(std::string("empty host"));
  if (parsed->has_port()) {
    const std::string_view digits = parsed->port();
    if (!digits.empty()) {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
        return std::unexpected(std::string("invalid port number"));
      }
      // Dropping the default gives both spellings one origin(): https on port 443 stores no port,
      // https on 8443 stores 8443. A scheme without a known default keeps its explicit port.
      if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
  }
  return url;
}

bool is_loopback_host(std::string_view host) {
  // A parsed IPv6 host still has its brackets, which inet_pton does not accept, so they come off
  // first.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string folded = core::ascii_lower(host);
  if (folded == "localhost" || (folded.size() > 9 && folded.ends_with(".localhost"))) return true;
  return is_loopback_address(host);
}

bool is_loopback_address(std::string_view address) {
  const std::string bare(address);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, bare.c_str(), bytes.data()) == 1) return bytes[0] == 127;
  if (::inet_pton(AF_INET6, bare.c_str(), bytes.data()) == 1) {
    std::array<unsigned char, 16> one{};
    one[15] = 1;
    return bytes == one;
  }
  return false;
}

bool is_loopback_http_or_https(const WebUrl& url) {
  return (url.scheme == "http" || url.scheme == "https") && is_loopback_host(url.host);
}

std::optional<std::string> rewrite_https_loopback_to_http(const WebUrl& url) {
  if (url.scheme != "https" || !is_loopback_host(url.host)) return std::nullopt;
  auto parsed = boost::urls::parse_uri(url.text);
  if (!parsed) return std::nullopt;
  boost::urls::url rewritten(*parsed);
  // An address without a port thereby moves from 443 to 80, the default of the new scheme. An
  // explicit port other than 80 is kept.
  rewritten.set_scheme("http");
  if (rewritten.has_port() && rewritten.port() == "80") rewritten.remove_port();
  return std::string(rewritten.buffer());
}

bool same_daemon_origin(const WebUrl& a, const WebUrl& b) {
  if (a.scheme != b.scheme || (a.scheme != "http" && a.scheme != "https")) return false;
  if (a.effective_port() != b.effective_port()) return false;
  if (a.host == b.host) return true;
  // Reached only when the names differ, so two different names outside loopback do not match, even
  // if they resolve to the same machine.
  return is_loopback_host(a.host) && is_loopback_host(b.host);
}

}  // namespace corvexa::desktop
