#include "api/chat/socket_admission.h"

#include <thread>

#include "api/chat/chat_access.h"
#include "api/chat/chat_connection.h"
#include "api/chat/chat_threads.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/text.h"

namespace corvexa::api::chat {

namespace {

using core::log::Level;

constexpr int kRadurLookups = 5;
constexpr std::string_view kHashPrefix = "$sha256$";

// Equal length and equal bytes, without an early exit on the first
// difference.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// True when some non-empty line of `stored` is the token.
bool matches_master_token(std::string_view stored, std::string_view token) {
  bool matched = false;
  while (!stored.empty()) {
    const std::size_t end = stored.find('\n');
    const std::string_view line = stored.substr(0, end);
    if (!line.empty() && constant_time_equal(line, token)) matched = true;
    if (end == std::string_view::npos) break;
    stored.remove_prefix(end + 1);
  }
  return matched;
}

// A stored credential hash: the "$sha256$" digest form is checked here;
// other forms (Argon2id) are left to the authentication layer's verifier
// and never match here.
bool hash_matches(std::string_view stored, std::string_view token) {
  stored = core::trim_white_space(stored);
  if (!stored.starts_with(kHashPrefix)) return false;
  return constant_time_equal(core::ascii_lower(stored.substr(kHashPrefix.size())), core::sha256_hex(token));
}

AuthenticatedApiUser user_identity(std::string_view name, std::optional<std::string_view> role_text) {
  const auto role = role_text ? types::try_from_str_role(*role_text) : std::nullopt;
  return AuthenticatedApiUser{std::string(name), types::UserId::from_name(name), role.value_or(types::UserRole::Viewer)};
}

const std::string* user_field(const types::UserConfig& user, std::string_view key) {
  const auto* value = user.other.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

bool any_user_key(const types::KernelConfig& config) {
  return std::any_of(config.users.begin(), config.users.end(), [](const types::UserConfig& user) {
    const auto* hash = user_field(user, "api_key_hash");
    return hash != nullptr && !core::is_blank(*hash);
  });
}

std::optional<std::uint16_t> listen_port_of(const types::KernelConfig& config) {
  const auto listen = parse_listen_address(config.api_listen);
  if (!listen) return std::nullopt;
  return listen->port;
}

HttpResponse bare(unsigned status) { return make_response(status, {}, "text/plain"); }

}  // namespace

AuthenticatedApiUser root_identity() {
  return AuthenticatedApiUser{"root", types::UserId::from_name("root"), types::UserRole::Owner};
}

bool socket_credentials_configured(const AppState& state, const types::KernelConfig& config) {
  bool master = false;
  if (state.api_token_list) {
    std::shared_lock lock(state.api_token_list->mutex);
    master = !core::is_blank(state.api_token_list->value);
  }
  const bool dashboard = state.dashboard_credentials_configured && state.dashboard_credentials_configured->load();
  return master || !core::is_blank(config.api_key_hash) || any_user_key(config) || dashboard;
}

std::optional<std::optional<AuthenticatedApiUser>> identify_socket_caller(const AppState& state,
                                                                          const types::KernelConfig& config,
                                                                          std::string_view token,
                                                                          std::int64_t now_unix_secs) {
  bool master = false;
  if (state.api_token_list) {
    std::shared_lock lock(state.api_token_list->mutex);
    master = matches_master_token(state.api_token_list->value, token);
  }
  if (!master) master = hash_matches(config.api_key_hash, token);

  bool session_match = false;
  std::optional<AuthenticatedApiUser> identity;
  if (state.dashboard_sessions) {
    std::unique_lock lock(state.dashboard_sessions->mutex);
    auto& table = state.dashboard_sessions->value;
    std::erase_if(table, [now_unix_secs](const auto& item) {
      return now_unix_secs - item.second.created_at >= kSessionLifetimeSecs;
    });
    const auto it = table.find(std::string(kSessionKeyPrefix) + core::sha256_hex(token));
    if (it != table.end()) {
      session_match = true;
      if (it->second.user_name && it->second.user_role) {
        identity = user_identity(*it->second.user_name, *it->second.user_role);
      }
    }
  }
  bool user_match = false;
  if (!session_match && !master) {
    for (const auto& user : config.users) {
      const auto* hash = user_field(user, "api_key_hash");
      if (hash == nullptr || !hash_matches(*hash, token)) continue;
      const auto* role = user_field(user, "role");
      identity = user_identity(user.name, role ? std::optional<std::string_view>(*role) : std::nullopt);
      user_match = true;
      break;
    }
  }
  if (master) identity = root_identity();
  if (!master && !session_match && !user_match) return std::nullopt;
  return identity;
}

std::optional<std::string> chat_socket_path_id(std::string_view path) {
  for (const std::string_view mount : {"/api/v1/agents/", "/api/agents/"}) {
    if (!path.starts_with(mount)) continue;
    std::string_view rest = path.substr(mount.size());
    if (!rest.ends_with("/ws")) return std::nullopt;
    rest.remove_suffix(3);
    if (rest.empty() || rest.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

std::variant<unsigned, ChatAdmission> admit_chat_socket(const AppState& state, ChatKernel& kernel,
                                                        const HttpRequest& request, std::string_view radur_text,
                                                        const AdmissionOptions& options) {
  const auto config = kernel.config();
  const auto peer = IpAddress::parse(request.peer_address).value_or(IpAddress{});
  std::optional<AuthenticatedApiUser> identity;
  if (!socket_credentials_configured(state, *config)) {
    if (!peer.is_loopback() && !options.allow_no_auth) {
      core::log::event(Level::Warn, "WebSocket upgrade rejected: no api_key configured and origin is not loopback",
                       {{"ip", peer.text()}});
      return 401u;
    }
    identity = root_identity();
  } else {
    if (ws_query_param(request.query, "token")) {
      core::log::event(Level::Warn,
                       "WebSocket upgrade rejected: ?token= query param removed in #3610 — use the "
                       "Sec-WebSocket-Protocol bearer.<token> sub-protocol instead",
                       {{"ip", peer.text()}});
      return 401u;
    }
    const auto token = ws_auth_token(request.headers);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto caller = token ? identify_socket_caller(state, *config, *token, now) : std::nullopt;
    if (!caller) {
      core::log::event(Level::Warn, "WebSocket upgrade rejected: invalid auth");
      return 401u;
    }
    identity = std::move(*caller);
  }

  if (auto origin = validate_ws_origin(request.headers, listen_port_of(*config), config->cors_origin,
                                       options.allow_no_auth);
      !origin) {
    core::log::event(Level::Warn, "WebSocket upgrade rejected: Origin validation failed", {{"reason", origin.error()}});
    return 403u;
  }

  const IpAddress client = resolve_from_request(request, state.trusted_proxies, state.trust_forwarded_for);
  const std::uint64_t max_per_ip = section_uint(config->rate_limit, "max_ws_per_ip", 5);
  auto slot = try_acquire_ws_slot(client, max_per_ip);
  if (!slot) {
    core::log::event(Level::Warn, "WebSocket rejected: too many connections from IP",
                     {{"ip", client.text()}, {"max_ws_per_ip", max_per_ip}});
    return 429u;
  }

  const auto radur = types::RadurId::parse(radur_text);
  if (!radur) return 400u;
  std::optional<ChatRadur> entry;
  for (int attempt = 0; attempt < kRadurLookups; ++attempt) {
    if (attempt > 0) {
      core::log::event(Level::Debug, "Radur not found yet, retrying in 200ms",
                       {{"radur_id", radur_text}, {"attempt", attempt}});
      std::this_thread::sleep_for(options.lookup_retry_wait);
    }
    entry = kernel.agent(*radur);
    if (entry) break;
  }
  if (!entry) {
    core::log::event(Level::Warn, "Radur not found after 5 lookup attempts", {{"radur_id", radur_text}});
    return 404u;
  }
  if (!can_access_radur(*entry, identity)) {
    core::log::event(Level::Warn, "WebSocket upgrade rejected: agent is not accessible to this user",
                     {{"radur_id", radur_text}, {"user", identity ? identity->name : std::string("<none>")}});
    return 404u;
  }

  std::optional<types::SessionId> pinned;
  if (const auto text = ws_query_param(request.query, "session_id")) {
    const auto session = types::SessionId::parse(*text);
    if (!session) return 400u;
    const auto owner = kernel.session_owner(*session);
    if (!owner) {
      core::log::event(Level::Warn, "WebSocket upgrade rejected: memory error resolving session",
                       {{"error", owner.error()}});
      return 500u;
    }
    if (!*owner || **owner != *radur) {
      core::log::event(Level::Warn, "WebSocket upgrade rejected: session_id invalid for agent",
                       {{"radur_id", radur_text}});
      return 400u;
    }
    pinned = *session;
  }

  return ChatAdmission{*radur, std::string(radur_text), ConnectionContext{std::move(identity), client, pinned},
                       std::move(*slot), ws_bearer_protocol(request.headers)};
}

WsUpgradeHandler make_chat_upgrade_handler(std::shared_ptr<AppState> state) {
  return [state](HttpRequest& request) -> std::optional<WsUpgrade> {
    const auto radur_text = chat_socket_path_id(request.path);
    if (!radur_text || request.method != "GET") return std::nullopt;
    WsUpgrade upgrade;
    auto kernel = state->kernel->chat_kernel();
    if (!kernel) {
      upgrade.refusal = bare(503);
      return upgrade;
    }
    AdmissionOptions options;
    options.allow_no_auth = allow_no_auth_from_env();
    auto admitted = admit_chat_socket(*state, *kernel, request, *radur_text, options);
    if (const auto* status = std::get_if<unsigned>(&admitted)) {
      upgrade.refusal = bare(*status);
      return upgrade;
    }
    auto admission = std::make_shared<ChatAdmission>(std::move(std::get<ChatAdmission>(admitted)));
    upgrade.subprotocol = admission->subprotocol;
    const ChatLimits limits = chat_limits_of(*kernel->config());
    upgrade.start = [admission, kernel, limits](std::shared_ptr<WsPort> port) {
      spawn_chat_thread([admission, kernel, limits, port = std::move(port)] {
        handle_radur_ws(port, kernel, admission->radur, admission->radur_text, admission->context,
                        std::move(admission->guard), limits);
      });
    };
    return upgrade;
  };
}

}  // namespace corvexa::api::chat
