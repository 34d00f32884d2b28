#pragma once

// Cross-origin access: an allow-list of exact origins, built once per server
// start. The layer answers every OPTIONS request itself (a preflight) and
// stamps the allow-origin and Vary headers on everything else. Immutable once
// built; read by all requests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/middleware/pipeline.h"

namespace corvexa::api {

// The desktop window shell's two web-view origins (its own scheme, and the
// HTTPS form the web view also uses).
inline constexpr std::string_view kWebViewOrigin = "cvapp://localhost";
inline constexpr std::string_view kWebViewHttpsOrigin = "https://cvapp.localhost";
inline constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";

struct CorsPolicy {
  std::vector<std::string> allowed_origins;  // in the order built
};

// The allow-list for a server listening on `listen_text` ("127.0.0.1:4545",
// "[::1]:4545") port `port`, plus `extra` (the `cors_origin` setting). A
// dashboard development server (such as http://localhost:3000) is granted
// only when `cors_origin` names it: any local program may listen on those
// ports. An
// extra entry that cannot be a header value (a control character) is skipped
// with the warning "Invalid CORS origin in config, skipping: <entry>"; so is
// "*", which an exact-origin list cannot hold.
CorsPolicy build_cors_policy(std::string_view listen_text, std::uint16_t port, const std::vector<std::string>& extra);

Middleware cors_layer(CorsPolicy policy);

}  // namespace corvexa::api
