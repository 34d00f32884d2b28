#include "api/middleware/host_guard.h"

#include <arpa/inet.h>

#include <algorithm>

#include "api/http/error_body.h"
#include "core/text.h"

namespace corvexa::api {

namespace {

struct ParsedAddress {
  bool v6 = false;
  unsigned char bytes[16]{};
};

std::optional<ParsedAddress> parse_address(std::string_view text) {
  const std::string copy(text);
  ParsedAddress out;
  if (inet_pton(AF_INET, copy.c_str(), out.bytes) == 1) return out;
  out.v6 = true;
  if (inet_pton(AF_INET6, copy.c_str(), out.bytes) == 1) return out;
  return std::nullopt;
}

bool is_loopback(const ParsedAddress& a) {
  if (!a.v6) return a.bytes[0] == 127;
  return std::all_of(a.bytes, a.bytes + 15, [](unsigned char b) { return b == 0; }) && a.bytes[15] == 1;
}

bool is_unspecified(const ParsedAddress& a) {
  const std::size_t n = a.v6 ? 16 : 4;
  return std::all_of(a.bytes, a.bytes + n, [](unsigned char b) { return b == 0; });
}

bool same_address(const ParsedAddress& a, const ParsedAddress& b) {
  return a.v6 == b.v6 && std::equal(a.bytes, a.bytes + (a.v6 ? 16 : 4), b.bytes);
}

}  // namespace

std::string_view host_without_port(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(1, close - 1);
  }
  const std::size_t colon = host.find(':');
  // A bare IPv6 literal has several colons and no port.
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    return host.substr(0, colon);
  }
  return host;
}

bool host_is_allowed(const HostPolicy& policy, std::string_view host_header) {
  std::string_view host = host_without_port(core::trim_white_space(host_header));
  if (host.ends_with('.')) host.remove_suffix(1);  // "localhost." names the same host
  if (host.empty()) return false;
  if (core::ascii_iequals(host, "localhost")) return true;
  if (std::any_of(policy.trusted_hosts.begin(), policy.trusted_hosts.end(),
                  [host](const std::string& trusted) { return core::ascii_iequals(host_without_port(trusted), host); })) {
    return true;
  }
  const auto address = parse_address(host);
  if (!address) return false;
  if (is_loopback(*address)) return true;
  const auto listen = parse_address(policy.listen_address);
  return listen && (is_unspecified(*listen) || same_address(*address, *listen));
}

Middleware host_guard_layer(HostPolicy policy) {
  return [policy = std::move(policy)](HttpRequest& request, const Next& next) {
    const auto host = request.headers.get("host");
    if (host && !host_is_allowed(policy, *host)) {
      return api_error(403, "host_not_allowed",
                       "Host header does not name this daemon; add the name to trusted_hosts to allow it");
    }
    return next(request);
  };
}

}  // namespace corvexa::api
