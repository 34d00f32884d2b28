#pragma once

// Who may open a shell on this machine through the web terminal. The socket
// ("/api/terminal/ws", also under "/api/v1") passes what every socket of the
// API passes (the Host and cross-site guards, a credential or, without any
// configured, only the daemon's owner, the role table, a per-IP slot), and
// first the `[terminal]` section's own rules. The window routes run the same
// rules after the authentication layer. The operator's opt-out of
// authentication (CORVEXA_ALLOW_NO_AUTH) never opens a shell to anyone but
// the owner, and neither does `allow_unauthenticated_remote`.
//
// Threading: pure functions over the request and a configuration snapshot;
// the upgrade handler runs on the server's blocking threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "api/auth/credential_tables.h"
#include "api/http/message.h"
#include "api/server/app_state.h"
#include "api/server/websocket_port.h"
#include "types/config/kernel_config.h"

namespace corvexa::api::terminal {

// Columns and rows the initial size and a resize may ask for.
inline constexpr std::uint16_t kMaxTerminalCols = 1000;
inline constexpr std::uint16_t kMaxTerminalRows = 500;

// The terminal's own refusals, logged with their reason: the section
// switched off (403), a token in the query string (401, whatever else the
// request carries), and, while no credential is configured,
// `require_proxy_headers` with a caller that came through no proxy (403).
// Nothing when none applies.
std::optional<unsigned> terminal_refusal(const CredentialTables& credentials, const types::KernelConfig& config,
                                         const HttpRequest& request);

// The admission of the window routes, which the authentication layer has
// already passed: terminal_refusal, then, while no credential is
// configured, the owner rule without the opt-out (401). A refusal is a bare
// status with an empty body.
std::optional<HttpResponse> authorize_terminal_route(const AppState& state, const HttpRequest& request);

// The query parameter `name` as an unsigned 16-bit decimal ("+" allowed)
// within 1..=`max`; nothing for anything else or no parameter.
std::optional<std::uint16_t> initial_terminal_dimension(std::string_view query, std::string_view name,
                                                        std::uint16_t max);

// True for "/api/terminal/ws" and "/api/v1/terminal/ws".
bool is_terminal_socket_path(std::string_view path);

// The upgrade handler of the terminal socket: nothing for any other
// request; else the refusal (a bare status), or the session on a thread of
// its own.
WsUpgradeHandler make_terminal_upgrade_handler(std::shared_ptr<AppState> state, AuthState auth);

}  // namespace corvexa::api::terminal
