#pragma once

// The Host check that keeps web pages out through DNS rebinding: a page on an
// attacker's domain whose name is made to resolve to 127.0.0.1 reaches the
// daemon with its own domain in "Host". Only Host values that name the listen
// address, a loopback address, "localhost", or a configured trusted host pass;
// an address literal always passes when the daemon listens on every
// interface (a browser only sends one when it connected to that address).
// Immutable once built.

#include <string>
#include <string_view>
#include <vector>

#include "api/middleware/pipeline.h"

namespace corvexa::api {

struct HostPolicy {
  std::string listen_address;              // "127.0.0.1", "::1", "0.0.0.0"
  std::vector<std::string> trusted_hosts;  // host names without ports, any case
};

// The host part of a Host value: "[::1]:80" gives "::1", "a.b:80" gives "a.b".
std::string_view host_without_port(std::string_view host);

// True when `host_header` may reach the daemon under `policy`.
bool host_is_allowed(const HostPolicy& policy, std::string_view host_header);

// True when `headers` carry no Host (HTTP/1.0 tools; browsers always send
// one) or one the policy allows. The HTTP layer and the WebSocket upgrade
// both ask this.
bool request_host_allowed(const HostPolicy& policy, const Headers& headers);

// Answers 403 with the code "host_not_allowed" for a Host the policy refuses.
Middleware host_guard_layer(HostPolicy policy);

}  // namespace corvexa::api
