/*
 * Decides whether a WebSocket upgrade may go ahead and prepares what runs once it does. The
 * upgrade handler picks the chat socket or the session stream by path, and both pass through
 * admit_socket_caller, which yields a status or a SocketCaller that owns a connection slot. The
 * chat path then resolves the agent and an optional pinned session, while the stream path leaves
 * those checks to attach_session. The outcome is a WsUpgrade that holds either a refusal or a
 * start closure, which takes over the slot and the connection's data.
 */
#include "api/chat/socket_admission.h"

#include <thread>

#include "api/auth/auth_middleware.h"
#include "api/chat/chat_access.h"
#include "api/chat/chat_connection.h"
#include "api/chat/chat_threads.h"
#include "api/chat/session_stream_socket.h"
#include "api/routes/session/session_stream_routes.h"
#include "api/middleware/cross_site.h"
#include "api/middleware/host_guard.h"
#include "api/middleware/rate_limit.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::api::chat {

namespace {

using core::log::Level;

// Five lookups have four waits between them, so with the default wait of 200 ms a missing agent is
// refused after about 800 ms.
constexpr int kRadurLookups = 5;
// Longer ping intervals than this are "never" for a socket.
constexpr std::uint64_t kMaxPingIntervalSecs = 365ULL * 24 * 3600;

// The guards every state-changing HTTP request passes, asked of the upgrade
// as well: the Host check (DNS rebinding) and the cross-site check, against
// the port the server is bound to. The refusal's status, or nothing.
std::optional<unsigned> guard_refusal(const AppState& state, const types::KernelConfig& config,
                                      const HttpRequest& request, bool allow_no_auth, const SocketOrigins& extra) {
  if (!request_host_allowed(HostPolicy{state.listen.address, config.trusted_hosts}, request.headers)) {
    core::log::event(Level::Warn, "WebSocket upgrade rejected: Host does not name this daemon");
    return 403u;
  }
  // Port 0 stands for no known bound port and is passed to the origin policy as an empty value.
  const std::optional<std::uint16_t> bound =
      state.listen.port != 0 ? std::optional<std::uint16_t>(state.listen.port) : std::nullopt;
  std::vector<std::string> allowed = config.cors_origin;
  allowed.insert(allowed.end(), extra.extra.begin(), extra.extra.end());
  // Either switch opens the policy to any origin: running without authentication, or a "*" in the
  // socket's own list. The Host check above has already been made and is not affected by them.
  const OriginPolicy origins =
      make_origin_policy(bound, std::move(allowed), config.trusted_hosts, allow_no_auth || extra.wildcard);
  if (auto reason = cross_site_reason(origins, request)) {
    core::log::event(Level::Warn, "WebSocket upgrade rejected: Origin validation failed", {{"reason", *reason}});
    return 403u;
  }
  return std::nullopt;
}

HttpResponse bare(unsigned status) { return make_response(status, {}, "text/plain"); }

}  // namespace

// The answer picks the branch in admit_socket_caller: with any credential configured a bearer
// token is required, with none the caller must pass as the local owner or by allow_no_auth. A
// token list of nothing but white space counts as none.
bool socket_credentials_configured(const CredentialTables& auth) {
  return !core::trim_white_space(auth.api_token_list->snapshot()).empty() || !auth.master_key->hash().empty() ||
         !auth.user_api_keys->snapshot().empty() || auth.dashboard_credentials_configured->load();
}

std::optional<std::string> chat_socket_path_id(std::string_view path) {
  for (const std::string_view mount : {"/api/v1/agents/", "/api/agents/"}) {
    if (!path.starts_with(mount)) continue;
    std::string_view rest = path.substr(mount.size());
    // For "/api/agents/a1/ws" the rest is "a1/ws", and cutting three characters leaves "a1". An
    // empty id ("/api/agents//ws") or one that still has a slash ("a/b") is no chat path.
    if (!rest.ends_with("/ws")) return std::nullopt;
    rest.remove_suffix(3);
    if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

std::variant<unsigned, SocketCaller> admit_socket_caller(const AppState& state, const AuthState& auth,
                                                        const types::KernelConfig& config, const HttpRequest& request,
                                                        std::string_view role_path, bool allow_no_auth,
                                                        const SocketOrigins& origins) {
  // The Host and origin guards come before any credential is looked at, so their 403 is the same
  // whether or not the caller has a token.
  if (auto refused = guard_refusal(state, config, request, allow_no_auth, origins)) return *refused;
  // This address serves the log lines only, so one that cannot be parsed becomes a default value
  // instead of a refusal. The slot further down is counted against the address resolved through
  // the trusted proxies.
  const auto peer = IpAddress::parse(request.peer_address).value_or(IpAddress{});
  std::optional<AuthenticatedApiUser> identity;
  // Worked out once for both branches: without credentials it decides the admission, with
  // credentials it is handed to identify_bearer along with the token.
  const LocalOwner verdict = local_owner(request, state.trusted_proxies);
  if (!socket_credentials_configured(auth)) {
    if (!admitted_without_credential(verdict, allow_no_auth)) {
      core::log::event(Level::Warn, "WebSocket upgrade rejected: no api_key configured and the caller is not the owner",
                       {{"ip", peer.text()}, {"reason", local_owner_refusal(verdict)}});
      return 401u;
    }
    // An owner admitted without a credential acts as the root user, so the role check below has an
    // identity in either branch.
    identity = root_user();
  } else {
    // A token in the query refuses the request even when the headers carry a valid one. This is
    // asked only where credentials are configured.
    if (ws_query_param(request.query, "token")) {
      core::log::event(Level::Warn,
                       "WebSocket upgrade rejected: ?token= query param removed in #3610 — use the "
                       "Sec-WebSocket-Protocol bearer.<token> sub-protocol instead",
                       {{"ip", peer.text()}});
      return 401u;
    }
    const auto token = ws_auth_token(request.headers);
    // A missing token and an unknown one end in the same 401.
    auto caller = token ? identify_bearer(auth, *token, verdict) : std::nullopt;
    if (!caller) {
      core::log::event(Level::Warn, "WebSocket upgrade rejected: invalid auth");
      return 401u;
    }
    identity = std::move(*caller);
  }

  // The role table of the HTTP layer, before anything is upgraded: a role
  // that may not use the route gets 403, not a socket.
  if (!user_role_allows_request(identity->role, "GET", role_path)) {
    core::log::event(Level::Warn, "WebSocket upgrade rejected: role may not use this socket",
                     {{"path", role_path}, {"user", identity->name}});
    return 403u;
  }

  const IpAddress client = resolve_from_request(request, state.trusted_proxies, state.trust_forwarded_for);
  const std::uint64_t max_per_ip = config.rate_limit.max_ws_per_ip;
  // The slot is taken last, so a request refused by an earlier step never counts towards the
  // limit. From here on the guard belongs to the returned SocketCaller and is dropped with it if a
  // later step refuses.
  auto slot = try_acquire_ws_slot(client, max_per_ip);
  if (!slot) {
    core::log::event(Level::Warn, "WebSocket rejected: too many connections from IP",
                     {{"ip", client.text()}, {"max_ws_per_ip", max_per_ip}});
    return 429u;
  }
  return SocketCaller{std::move(identity), client, std::move(*slot), ws_bearer_protocol(request.headers)};
}

std::variant<unsigned, ChatAdmission> admit_chat_socket(const AppState& state, const AuthState& auth,
                                                        ChatKernel& kernel,
                                                        const HttpRequest& request, std::string_view radur_text,
                                                        const AdmissionOptions& options) {
  const auto config = kernel.config();
  // The role path is always built in the unversioned form, so a request under "/api/v1" is judged
  // by the same role table entry.
  auto admitted = admit_socket_caller(state, auth, *config, request, "/api/agents/" + std::string(radur_text) + "/ws",
                                      options.allow_no_auth);
  if (const auto* status = std::get_if<unsigned>(&admitted)) return *status;
  // A reference into the variant: identity, slot and subprotocol are moved out of it only in the
  // final return, after the last refusal that still logs the user's name.
  auto& caller = std::get<SocketCaller>(admitted);
  auto& identity = caller.identity;

  const auto radur = types::RadurId::parse(radur_text);
  if (!radur) return 400u;
  std::optional<ChatRadur> entry;
  for (int attempt = 0; attempt < kRadurLookups; ++attempt) {
    if (attempt > 0) {
      core::log::event(Level::Debug, "Radur not found yet, retrying in 200ms",
                       {{"radur_id", radur_text}, {"attempt", attempt}});
      std::this_thread::sleep_for(options.lookup_retry_wait);
    }
    // The agent may not be registered yet when the socket is opened, so each round asks the
    // registry afresh. The wait stands before the second and later rounds, so an agent found at
    // once costs no delay.
    entry = kernel.agent(*radur);
    if (entry) break;
  }
  if (!entry) {
    core::log::event(Level::Warn, "Radur not found after 5 lookup attempts", {{"radur_id", radur_text}});
    return 404u;
  }
  // An agent the caller may not use gets the same 404 as one that does not exist, so the status
  // does not tell the two apart.
  if (!can_access_radur(*entry, identity)) {
    core::log::event(Level::Warn, "WebSocket upgrade rejected: agent is not accessible to this user",
                     {{"radur_id", radur_text}, {"user", identity ? identity->name : std::string("<none>")}});
    return 404u;
  }

  // Stays empty when the query names no session. A malformed id gives 400, a failing store 500,
  // and a session that is unknown or belongs to another agent 400.
  std::optional<types::SessionId> pinned;
  if (const auto text = ws_query_param(request.query, "session_id")) {
    const auto session = types::SessionId::parse(*text);
    if (!session) return 400u;
    const auto owner = kernel.session_owner(*session);
    if (!owner) {
      core::log::event(Level::Warn, "WebSocket upgrade rejected: memory error resolving session",
                       {{"error", owner.error().display()}});
      return 500u;
    }
    // The order of the two tests matters: the inner optional may be read only once it is known to
    // hold an owner.
    if (!*owner || **owner != *radur) {
      core::log::event(Level::Warn, "WebSocket upgrade rejected: session_id invalid for agent",
                       {{"radur_id", radur_text}});
      return 400u;
    }
    pinned = *session;
  }

  return ChatAdmission{*radur, std::string(radur_text),
                       ConnectionContext{std::move(identity), caller.client, pinned}, std::move(caller.slot),
                       std::move(caller.subprotocol)};
}

namespace {

// The live session stream over a WebSocket: the socket's caller admission,
// then the attachment's own checks (ids, the caller's right to the agent,
// the session's owner) as the Server-Sent Events form makes them.
WsUpgrade session_stream_upgrade(const AppState& state, const AuthState& auth, HttpRequest& request,
                                 const std::pair<std::string, std::string>& ids) {
  WsUpgrade upgrade;
  if (!state.kernel->ports().agents) {
    upgrade.refusal = bare(503);
    return upgrade;
  }
  const auto config = state.kernel->config_ref();
  auto admitted = admit_socket_caller(state, auth, *config, request, request.path, allow_no_auth_from_env());
  if (const auto* status = std::get_if<unsigned>(&admitted)) {
    upgrade.refusal = bare(*status);
    return upgrade;
  }
  auto& caller = std::get<SocketCaller>(admitted);
  // attach_session receives nothing but the state and the request, so the caller's identity and
  // the two path ids must be on the request before the call.
  request.user = caller.identity;
  request.params = {{"id", ids.first}, {"session_id", ids.second}};
  auto attachment = routes::session::attach_session(state, request);
  if (!attachment) {
    // The attachment's own error is a complete response and is passed on as it is, unlike the bare
    // statuses of the admission.
    upgrade.refusal = std::move(attachment.error());
    return upgrade;
  }
  upgrade.subprotocol = caller.subprotocol;
  // The limit is applied before the conversion to a signed duration, so a huge configured number
  // cannot overflow the clock arithmetic in run_session_stream_socket. Zero passes through and
  // turns pings off there.
  const auto ping = std::chrono::seconds(
      std::min<std::uint64_t>(config->rate_limit.ws_ping_interval_secs,
                              kMaxPingIntervalSecs));
  // The attachment and the slot are move-only, and the shared pointers let the closure be copied.
  // It moves their contents out when it runs, so start may be called only once.
  auto pending = std::make_shared<std::unique_ptr<routes::session::SessionAttachment>>(std::move(*attachment));
  auto slot = std::make_shared<WsConnectionGuard>(std::move(caller.slot));
  upgrade.start = [pending, slot, ping](std::shared_ptr<WsPort> port) {
    run_session_stream_socket(std::move(port), std::move(*pending), ping, std::move(*slot));
  };
  return upgrade;
}

}  // namespace

WsUpgradeHandler make_chat_upgrade_handler(std::shared_ptr<AppState> state, AuthState auth,
                                           std::shared_ptr<HandlerPool> pool) {
  // An empty result means the request is not for these sockets, which is different from an upgrade
  // that carries a refusal. The session stream is tried first, but the endings "/stream" and "/ws"
  // keep the two paths from ever matching together.
  return [state, auth = std::move(auth), pool = std::move(pool)](HttpRequest& request) -> std::optional<WsUpgrade> {
    if (request.method != "GET") return std::nullopt;
    if (auto ids = session_stream_path_ids(request.path)) return session_stream_upgrade(*state, auth, request, *ids);
    const auto radur_text = chat_socket_path_id(request.path);
    if (!radur_text) return std::nullopt;
    WsUpgrade upgrade;
    auto kernel = state->kernel->chat_kernel();
    if (!kernel) {
      upgrade.refusal = bare(503);
      return upgrade;
    }
    AdmissionOptions options;
    options.allow_no_auth = allow_no_auth_from_env();
    auto admitted = admit_chat_socket(*state, auth, *kernel, request, *radur_text, options);
    if (const auto* status = std::get_if<unsigned>(&admitted)) {
      upgrade.refusal = bare(*status);
      return upgrade;
    }
    // Shared for the same reason as in session_stream_upgrade: the admission holds a guard that
    // can only be moved. The call to start moves that guard out, so it too must happen only once.
    auto admission = std::make_shared<ChatAdmission>(std::move(std::get<ChatAdmission>(admitted)));
    upgrade.subprotocol = admission->subprotocol;
    // The limits are computed from the config as it stands at admission, not when start runs.
    const ChatLimits limits = chat_limits_of(*kernel->config());
    upgrade.start = [admission, kernel, limits, pool](std::shared_ptr<WsPort> port) {
      handle_radur_ws(std::move(port), kernel, admission->radur, admission->radur_text, admission->context,
                      std::move(admission->guard), limits, pool);
    };
    return upgrade;
  };
}

}  // namespace corvexa::api::chat
