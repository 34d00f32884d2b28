#pragma once

// The OAuth sign-in of a remote MCP server (authorization code with PKCE
// S256), driven by the dashboard:
//   POST   "/mcp/servers/{name}/auth/start"    discovers the endpoints, registers
//          a public client when none is known, stores the flow's one-time state in
//          the vault and answers the authorization URL to open
//   GET    "/mcp/servers/{name}/auth/callback" the authorization server's redirect:
//          checks the state, exchanges the code at the pinned token endpoint, stores
//          the tokens and reconnects the server; answers a plain-text page
//   GET    "/mcp/servers/{name}/auth/status"   the server's sign-in state
//   DELETE "/mcp/servers/{name}/auth/revoke"   signs out: disconnects and clears the tokens
// The verifier, the state, the code, tokens and client secrets never reach a
// log line or an answer.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::system {

void register_mcp_oauth_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

// A host value without its port: "[::1]:8080" gives "[::1]", "host:8080"
// gives "host", and "host:1.2" stays whole.
std::string strip_port(std::string_view value);
// Loopback names, or a `trusted_hosts` entry (port stripped, ASCII case ignored).
bool host_is_trusted(std::string_view value, std::span<const std::string> trusted_hosts);
// The callback URL the authorization server sends the browser back to: from
// a trusted "origin", "x-forwarded-host" or "host" header, else the listen
// address. Only this daemon's own callback path is ever produced.
std::string oauth_redirect_uri(const Headers& headers, std::string_view name,
                               std::span<const std::string> trusted_hosts, std::string_view api_listen);

}  // namespace corvexa::api::routes::system
