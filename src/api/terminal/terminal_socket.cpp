#include "api/terminal/terminal_socket.h"

#include <algorithm>
#include <charconv>

#include "api/auth/auth_middleware.h"
#include "api/chat/socket_admission.h"
#include "api/chat/ws_request.h"
#include "api/terminal/terminal_session.h"
#include "core/log.h"

namespace corvexa::api::terminal {

namespace {

using core::log::Level;

constexpr std::string_view kSocketRolePath = "/api/terminal/ws";

HttpResponse bare(unsigned status) { return make_response(status, {}, "text/plain"); }

chat::ConnectionLocality locality_of(const HttpRequest& request) {
  return chat::detect_connection_locality(IpAddress::parse(request.peer_address).value_or(IpAddress{}),
                                          request.headers);
}

void log_rejection(const chat::ConnectionLocality& locality, std::string_view reason) {
  core::log::event(Level::Warn, "Terminal WebSocket rejected",
                   {{"ip", locality.source_ip.text()}, {"proxied", locality.is_proxied}, {"reason", reason}});
}

// The extra origins of the terminal: its `allowed_origins`, where "*" counts
// only with `allow_remote` and a configured credential (a page of any site
// could otherwise open the owner's shell through the owner's own browser).
chat::SocketOrigins terminal_origins(const types::TerminalConfig& terminal, bool credentials) {
  chat::SocketOrigins origins;
  for (const auto& entry : terminal.allowed_origins) {
    if (entry == "*") {
      origins.wildcard = terminal.allow_remote && credentials;
      continue;
    }
    origins.extra.push_back(entry);
  }
  if (origins.wildcard) origins.extra.emplace_back("*");
  return origins;
}

// How an admitted caller proved itself, for the log.
std::string_view auth_label(const std::optional<AuthenticatedApiUser>& identity, bool credentials) {
  if (!credentials) return "local_owner";
  return identity && identity->user_id == root_user_id() ? "api_key" : "user";
}

std::optional<WsUpgrade> terminal_upgrade(const std::shared_ptr<AppState>& state, const AuthState& auth,
                                          HttpRequest& request) {
  if (request.method != "GET" || !is_terminal_socket_path(request.path)) return std::nullopt;
  WsUpgrade upgrade;
  const auto config = state->kernel->config_ref();
  if (auto refused = terminal_refusal(auth, *config, request)) {
    upgrade.refusal = bare(*refused);
    return upgrade;
  }
  const bool credentials = chat::socket_credentials_configured(auth);
  auto admitted = chat::admit_socket_caller(*state, auth, *config, request, kSocketRolePath, /*allow_no_auth=*/false,
                                            terminal_origins(config->terminal, credentials));
  if (const auto* status = std::get_if<unsigned>(&admitted)) {
    upgrade.refusal = bare(*status);
    return upgrade;
  }
  auto& caller = std::get<chat::SocketCaller>(admitted);
  const auto locality = locality_of(request);
  core::log::event(credentials ? Level::Info : Level::Warn, "Terminal WebSocket connected",
                   {{"ip", locality.source_ip.text()},
                    {"local", locality.is_loopback && !locality.is_proxied},
                    {"proxied", locality.is_proxied},
                    {"auth", auth_label(caller.identity, credentials)}});

  TerminalSessionStart start;
  start.kernel = state->kernel;
  start.query = request.query;
  start.cols = initial_terminal_dimension(request.query, "cols", kMaxTerminalCols);
  start.rows = initial_terminal_dimension(request.query, "rows", kMaxTerminalRows);
  start.radur_id = chat::ws_query_param(request.query, "radur_id");
  upgrade.subprotocol = caller.subprotocol;
  auto pending = std::make_shared<TerminalSessionStart>(std::move(start));
  auto slot = std::make_shared<chat::WsConnectionGuard>(std::move(caller.slot));
  upgrade.start = [pending, slot](std::shared_ptr<WsPort> port) {
    run_terminal_session(std::move(port), std::move(*pending), std::move(*slot));
  };
  return upgrade;
}

}  // namespace

std::optional<unsigned> terminal_refusal(const CredentialTables& credentials, const types::KernelConfig& config,
                                         const HttpRequest& request) {
  const auto& terminal = config.terminal;
  if (!terminal.enabled) {
    const auto locality = locality_of(request);
    core::log::event(Level::Warn, "Terminal WebSocket rejected — terminal is disabled",
                     {{"ip", locality.source_ip.text()}, {"proxied", locality.is_proxied}, {"reason", "disabled"}});
    return 403u;
  }
  if (chat::ws_query_param(request.query, "token")) {
    core::log::event(Level::Warn,
                     "Terminal WebSocket rejected: ?token= query param removed in #3610 — use the "
                     "Sec-WebSocket-Protocol bearer.<token> sub-protocol instead",
                     {{"ip", locality_of(request).source_ip.text()}});
    return 401u;
  }
  if (chat::socket_credentials_configured(credentials)) return std::nullopt;
  if (terminal.allow_remote && terminal.allow_unauthenticated_remote) {
    core::log::event(Level::Warn,
                     "Terminal has allow_unauthenticated_remote=true but no authentication is configured; only the "
                     "daemon's owner on this machine is admitted. Set api_key, dashboard credentials, or users to "
                     "open the terminal to remote callers.");
  }
  const auto locality = locality_of(request);
  if (terminal.require_proxy_headers && !locality.is_proxied) {
    log_rejection(locality, "loopback_without_proxy_headers");
    return 403u;
  }
  return std::nullopt;
}

std::optional<HttpResponse> authorize_terminal_route(const AppState& state, const HttpRequest& request) {
  const auto config = state.kernel->config_ref();
  if (auto refused = terminal_refusal(state.credentials, *config, request)) return bare(*refused);
  if (!chat::socket_credentials_configured(state.credentials)) {
    const LocalOwner verdict = local_owner(request, state.trusted_proxies);
    if (verdict != LocalOwner::Owner) {
      log_rejection(locality_of(request), local_owner_refusal(verdict));
      return bare(401);
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> initial_terminal_dimension(std::string_view query, std::string_view name,
                                                        std::uint16_t max) {
  const auto value = chat::ws_query_param(query, name);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint16_t parsed = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (ec != std::errc() || end != digits.data() + digits.size() || parsed < 1 || parsed > max) return std::nullopt;
  return parsed;
}

bool is_terminal_socket_path(std::string_view path) {
  return path == "/api/terminal/ws" || path == "/api/v1/terminal/ws";
}

WsUpgradeHandler make_terminal_upgrade_handler(std::shared_ptr<AppState> state, AuthState auth) {
  return [state = std::move(state), auth = std::move(auth)](HttpRequest& request) {
    return terminal_upgrade(state, auth, request);
  };
}

}  // namespace corvexa::api::terminal
