#pragma once

// What every WebSocket of the API reads from its upgrade request: the origin
// check, the per-IP connection slots, the bearer token and a query
// parameter, and whether the connection is local.
//
// Threading: the slot table is process-wide and safe from any thread; the
// other functions are pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http/message.h"
#include "api/middleware/client_ip.h"
#include "api/middleware/cross_site.h"

namespace corvexa::api::chat {

// The cross-site guard's origin decision (middleware/cross_site.h) for a
// server on `listen_port` with the extra allowed origins `allowed` and no
// trusted host names. A request without Origin passes. The error is the
// refusal's reason.
std::expected<void, std::string> validate_ws_origin(const Headers& headers, std::optional<std::uint16_t> listen_port,
                                                    const std::vector<std::string>& allowed,
                                                    bool allow_wildcard);

// One occupied connection slot of an IP address; destroying the guard frees
// it. Movable, not copyable.
class WsConnectionGuard {
 public:
  explicit WsConnectionGuard(IpAddress ip) : ip_(ip) {}
  WsConnectionGuard(WsConnectionGuard&& other) noexcept : ip_(other.ip_), held_(other.held_) { other.held_ = false; }
  WsConnectionGuard& operator=(WsConnectionGuard&&) = delete;
  WsConnectionGuard(const WsConnectionGuard&) = delete;
  ~WsConnectionGuard();
  const IpAddress& ip() const { return ip_; }

 private:
  IpAddress ip_;
  bool held_ = true;
};

// A slot for `ip` when it holds fewer than `max` open sockets; nothing
// otherwise (always nothing for a maximum of 0).
std::optional<WsConnectionGuard> try_acquire_ws_slot(const IpAddress& ip, std::uint64_t max);

// The first "bearer.<token>" entry of Sec-WebSocket-Protocol, whole.
std::optional<std::string> ws_bearer_protocol(const Headers& headers);
// The token of "Authorization: Bearer <token>", else of the bearer
// sub-protocol entry.
std::optional<std::string> ws_auth_token(const Headers& headers);
// The decoded value of the first query pair named `name` ("+" and percent
// escapes decoded); nothing without one.
std::optional<std::string> ws_query_param(std::string_view query, std::string_view name);

struct ConnectionLocality {
  IpAddress source_ip;
  bool is_loopback = false;
  bool is_proxied = false;  // a forwarding header is present
  std::optional<IpAddress> forwarded_ip;
};

// The peer's locality and the client address the forwarding headers claim.
ConnectionLocality detect_connection_locality(const IpAddress& peer, const Headers& headers);

// The answer of a socket's path asked without an upgrade (the upgrade handler
// takes every upgrade request before the routes): 426 with "Upgrade:
// websocket" and a plain text saying so.
HttpResponse websocket_without_upgrade();

}  // namespace corvexa::api::chat
