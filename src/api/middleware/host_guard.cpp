/*
 * Refuses requests whose Host header does not name this daemon. The header is reduced to a bare
 * host and compared as text or as an address literal; no name is resolved, so an unlisted name is
 * refused wherever it points.
 */
#include "api/middleware/host_guard.h"

#include <algorithm>

#include "api/http/error_body.h"
#include "api/middleware/client_ip.h"
#include "core/text.h"

namespace corvexa::api {


// "[::1]:4545" gives "::1", "box:80" gives "box", and "::1" stays whole. An unclosed bracket
// leaves the text unchanged.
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
  // Configured names lose their port as well, so "box.example:8443" admits that host on any port.
  if (std::any_of(policy.trusted_hosts.begin(), policy.trusted_hosts.end(),
                  [host](const std::string& trusted) { return core::ascii_iequals(host_without_port(trusted), host); })) {
    return true;
  }
  const auto address = IpAddress::parse(host);
  if (!address) return false;
  if (address->is_loopback()) return true;
  const auto listen = IpAddress::parse(policy.listen_address);
  return listen && (listen->is_unspecified() || *address == *listen);
}

bool request_host_allowed(const HostPolicy& policy, const Headers& headers) {
  // A request without a Host header passes; an empty one is refused.
  const auto host = headers.get("host");
  return !host || host_is_allowed(policy, *host);
}

Middleware host_guard_layer(HostPolicy policy) {
  return [policy = std::move(policy)](HttpRequest& request, const Next& next) {
    if (!request_host_allowed(policy, request.headers)) {
      return to_response(ApiErrorResponse::make(
          403, "host_not_allowed", "Host header does not name this daemon; add the name to trusted_hosts to allow it"));
    }
    return next(request);
  };
}

}  // namespace corvexa::api
