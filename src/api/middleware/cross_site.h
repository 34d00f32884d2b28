#pragma once

// The cross-site guard: a request that changes state (any method but GET,
// HEAD and OPTIONS, and every WebSocket upgrade) must not come from a page of
// another site. Browsers name the page's origin in "Origin" and say how the
// request relates to it in "Sec-Fetch-Site"; a page cannot forge either. One
// decision serves the HTTP stack (cross_site_layer) and the WebSocket
// upgrade (the chat socket's admission), whatever credential mode is set:
// with no credential the daemon trusts its loopback caller, and a page the
// user opens runs on that same loopback. Pure functions over immutable
// policies; safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/middleware/pipeline.h"

namespace corvexa::api {

// The origins a state-changing request may come from.
struct OriginPolicy {
  // The port the server is bound to (not the configured one: "--listen
  // 127.0.0.1:0" binds another). The loopback spellings on it pass.
  std::optional<std::uint16_t> listen_port;
  // The `cors_origin` entries: exact origins the operator allows.
  std::vector<std::string> allowed;
  // The `trusted_hosts` names: an origin on one of them passes when it names
  // the same host and port as the request's Host (a reverse proxy's name).
  std::vector<std::string> trusted_hosts;
  // A "*" entry of `allowed` admits every origin (only with the no-auth opt-out).
  bool allow_wildcard = false;
};

// The policy of a server bound to `listen_port` under these settings.
OriginPolicy make_origin_policy(std::optional<std::uint16_t> listen_port, std::vector<std::string> cors_origin,
                                std::vector<std::string> trusted_hosts, bool allow_wildcard);

// "localhost" for "localhost", "127.0.0.1", "::1" and "[::1]"; any other
// text unchanged.
std::string normalize_origin_host(std::string_view host);

// Checks the Origin header, in this order: the desktop web view's origins;
// the loopback spellings on the listen port; an IP-literal or trusted-host
// origin naming the request's own Host; "*" (with `allow_wildcard`); the
// allowed origins. A request without Origin passes. The error is the
// refusal's reason, for the log.
std::expected<void, std::string> check_origin(const OriginPolicy& policy, const Headers& headers);

// True for a request that changes state: a method other than GET, HEAD and
// OPTIONS, or a WebSocket upgrade.
bool changes_state(const HttpRequest& request);

// The reason to refuse `request` as cross-site, or nothing: an Origin the
// policy does not allow, or "Sec-Fetch-Site: cross-site" without an origin
// the operator listed (web view, `cors_origin`). Applies to every request it
// is given; the caller decides which requests need it (changes_state).
std::optional<std::string> cross_site_reason(const OriginPolicy& policy, const HttpRequest& request);

// The 403 answer with the code "cross_site_request" the layer gives.
HttpResponse cross_site_refusal();

// Refuses with 403 every state-changing request cross_site_reason refuses,
// and logs the reason.
Middleware cross_site_layer(OriginPolicy policy);

}  // namespace corvexa::api
