/*
 * Decides for each HTTP request whether it passes, as whom, and with what role, before the route's
 * handler runs. auth_layer wraps authenticate, which copies the credential tables, normalizes the
 * path and walks numbered steps; the first step that reaches an answer ends the walk, so their
 * order is part of the policy. Passing means calling next, with request.user and request.trust
 * filled in beforehand where the caller is known; refusing means returning a 401 or 403 built
 * here. Roles are judged by user_role_allows_request on the normalized path. identify_bearer
 * applies the same credential tables to a bare token without a route.
 */
#include "api/auth/auth_middleware.h"

#include "api/oauth/oidc_records.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "api/auth/credential_hash.h"
#include "api/auth/session_store.h"
#include "api/auth/sign_in_page.h"
#include "api/middleware/rate_limit.h"
#include "api/routes/session/stream_tickets.h"
#include "api/server/api_files.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "types/l10n/error_translator.h"

namespace corvexa::api {

namespace {

using core::log::Level;
using types::UserRole;

// How a pattern is compared with a normalized path: whole, as a leading part, or as a leading part
// followed by exactly one more segment.
enum class MatchKind : std::uint8_t { Exact, Prefix, Segment };

// One row of a route table. Rows that give only a pattern match exactly, so a subtree is opened
// only where Prefix or Segment is written out.
struct PublicRoute {
  std::string_view pattern;
  MatchKind kind = MatchKind::Exact;
};

// Compared whole and before the method is looked at. The path is already normalized, so
// "/api/v1/health/" is found here as "/api/health".
constexpr std::array<std::string_view, 12> kPublicAnyMethod = {
    "/favicon.ico",
    "/logo.png",
    "/api/auth/callback",
    "/api/auth/dashboard-check",
    "/api/auth/dashboard-login",
    "/api/auth/passkey/authentication-options",
    "/api/auth/passkey/authentication-verify",
    "/api/pairing/complete",
    "/api/health",
    "/api/ready",
    "/api/version",
    "/api/versions",
};

// Reached for GET alone; a HEAD request does not match. Prefix patterns end in "/", which keeps
// "/locales/" from also opening a sibling such as "/localesx".
constexpr std::array<PublicRoute, 12> kPublicGet = {{
    {"/.well-known/radur.json"},
    {"/a2a/agents"},
    {"/api/auth/login"},
    {"/api/auth/login/", MatchKind::Prefix},
    {"/api/auth/sso-complete.js"},
    {"/api/config/schema"},
    {"/dashboard/assets/", MatchKind::Prefix},
    {"/dashboard/icon-192.png"},
    {"/dashboard/icon-512.png"},
    {"/dashboard/manifest.json"},
    {"/dashboard/sw.js"},
    {"/locales/", MatchKind::Prefix},
}};

// The dashboard's read endpoints: public unless strict reads apply.
constexpr std::array<PublicRoute, 23> kDashboardReads = {{
    {"/api/a2a/agents"},
    {"/api/agents"},
    {"/api/auth/providers"},
    {"/api/auto-dream/status"},
    {"/api/budget"},
    {"/api/budget/agents"},
    {"/api/budget/agents/", MatchKind::Prefix},
    {"/api/channels"},
    {"/api/config"},
    {"/api/hands"},
    {"/api/hands/active"},
    {"/api/hands/", MatchKind::Segment},
    {"/api/mcp/catalog"},
    {"/api/mcp/health"},
    {"/api/models"},
    {"/api/models/aliases"},
    {"/api/network/status"},
    {"/api/profiles"},
    {"/api/providers"},
    {"/api/sessions"},
    {"/api/skills"},
    {"/api/status"},
    {"/api/workflows"},
}};

// Routes only the owner may use with a method other than GET.
constexpr std::array<std::string_view, 12> kOwnerOnlyAnyMethod = {
    "/api/config",
    "/api/config/set",
    "/api/config/reload",
    "/api/restore",
    "/api/shutdown",
    "/api/a2a/discover",
    "/api/auth/change-password",
    "/api/approvals/totp/setup",
    "/api/approvals/totp/confirm",
    "/api/approvals/totp/revoke",
    "/api/auth/passkey/registration-options",
    "/api/auth/passkey/registration-verify",
};

// Compared with everything after the plugin's name, so the entries carry no slash.
constexpr std::array<std::string_view, 8> kPluginActions = {"sign",    "enable",    "reload",    "upgrade",
                                                            "prewarm", "test-hook", "benchmark", "install-deps"};

// The "=" belongs to the constant: it makes starts_with compare the cookie's full name, and the
// constant's length is then the offset of the value.
constexpr std::string_view kSessionCookie = "corvexa_session=";

// Per LocalOwner, in its order: the name logged and the text of the 401.
constexpr std::array<std::string_view, 5> kLocalOwnerNames = {"owner", "remote", "forwarded", "other_user",
                                                              "tool_child"};
// The first entry only holds the place of Owner, which admitted_without_credential admits in every
// case, so no 401 carries the empty text. A new LocalOwner value needs an entry in both arrays at
// the same position.
constexpr std::array<std::string_view, 5> kLocalOwnerRefusals = {
    "",
    "API key required for non-loopback requests. Set api_key in config.toml, bind to 127.0.0.1, or set "
    "CORVEXA_ALLOW_NO_AUTH=1 to opt out.",
    "API key required for forwarded requests: without one only the daemon's own user calling it directly on "
    "loopback is trusted. Set api_key in config.toml and send it through the proxy, or name a proxy on this host "
    "in trusted_proxies.",
    "API key required: without one only the OS user the daemon runs as may call it, and this connection belongs "
    "to another user. Set api_key in config.toml and send it.",
    "API key required: a process started by an agent's tool is not the daemon's owner.",
};

// For Segment, "/api/hands/" matches "/api/hands/web" but neither "/api/hands/" itself nor
// "/api/hands/web/x".
bool matches_route(const PublicRoute& route, std::string_view path) {
  switch (route.kind) {
    case MatchKind::Exact: return path == route.pattern;
    case MatchKind::Prefix: return path.starts_with(route.pattern);
    case MatchKind::Segment: {
      // The closing slash is required of the pattern too; without it the remainder could begin in
      // the middle of a segment.
      if (!route.pattern.ends_with('/') || !path.starts_with(route.pattern)) return false;
      const std::string_view rest = path.substr(route.pattern.size());
      return !rest.empty() && rest.find('/') == std::string_view::npos;
    }
  }
  // Reached only by a kind outside the enumerators, which then matches nothing.
  return false;
}

template <std::size_t N>
bool any_route(const std::array<PublicRoute, N>& routes, std::string_view path) {
  return std::any_of(routes.begin(), routes.end(), [&](const PublicRoute& r) { return matches_route(r, path); });
}

// Three decisions rest on this test: pages are public while no sign-in is configured, the session
// cookie is read for them alone, and a refused GET gets the sign-in page instead of a JSON error.
bool is_dashboard_page(std::string_view path) {
  return path == "/" || path == "/dashboard" || path.starts_with("/dashboard/");
}

// "/prefix/" followed by one non-empty segment without "/".
bool one_segment_after(std::string_view path, std::string_view prefix) {
  return matches_route({prefix, MatchKind::Segment}, path);
}

// Judges the connection's address alone and ignores forwarding headers; an address that does not
// parse is not loopback. It only decides whether a token is looked up ahead of the public routes.
// Admission without a credential goes through the stricter local_owner.
bool is_loopback_peer(const HttpRequest& request) {
  const auto address = IpAddress::parse(request.peer_address);
  return address && address->is_loopback();
}

// Walks the "a=1; b=2" list and returns the first item with the session's name, trimmed of the
// space after ";". A header with characters outside visible ASCII is ignored as a whole. An empty
// cookie value still counts as found.
std::optional<std::string> session_cookie(const HttpRequest& request) {
  const auto header = request.headers.get("cookie");
  if (!header || !is_visible_ascii(*header)) return std::nullopt;
  std::string_view rest = *header;
  while (true) {
    const std::size_t end = rest.find(';');
    const std::string_view item = core::trim_white_space(rest.substr(0, end));
    if (item.starts_with(kSessionCookie)) return std::string(item.substr(kSessionCookie.size()));
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

// Expects the normalized path. The checks after the method test hold for GET only, so a POST to a
// dashboard page is not public even while the dashboard has no sign-in.
bool is_public(const AuthState& state, std::string_view method, std::string_view path, bool dashboard_enabled) {
  if (std::find(kPublicAnyMethod.begin(), kPublicAnyMethod.end(), path) != kPublicAnyMethod.end()) return true;
  if (method != "GET") return false;
  if (path.starts_with("/api/mcp/servers/") && path.ends_with("/auth/callback")) return true;
  if (any_route(kPublicGet, path)) return true;
  // With no sign-in configured there is no session to ask for, so the pages load freely; the API
  // calls they make are still judged on their own.
  if (is_dashboard_page(path) && !dashboard_enabled) return true;
  return state.a2a_public_agents_path && path == *state.a2a_public_agents_path;
}

HttpResponse json_answer(unsigned status, std::string_view message, std::string_view language, bool content_type) {
  HttpResponse response;
  response.status = status;
  response.body = Json{{"error", message}}.dump();
  if (content_type) response.headers.set("content-type", "application/json");
  response.headers.set("content-language", language);
  return response;
}

// presented_header reflects header tokens only: a request whose session cookie failed, but which
// sent no token, is told that the header is missing, not that its key is invalid.
HttpResponse unauthorized(const HttpRequest& request, bool presented_header) {
  const types::l10n::ErrorTranslator translator(request.language);
  HttpResponse response =
      json_answer(401,
                  translator.t_args(presented_header ? "api-error-auth-invalid-key" : "api-error-auth-missing-header"),
                  request.language, false);
  // HTTP requires a 401 to carry a challenge; this one names the scheme header_token reads.
  response.headers.set("www-authenticate", "Bearer");
  return response;
}

HttpResponse sign_in_page_answer() {
  HttpResponse response;
  response.status = 401;
  response.body = std::string(sign_in_page());
  response.headers.set("content-type", "text/html; charset=utf-8");
  // The same address serves the dashboard once the user has signed in, so a stored copy of this
  // page must not be shown in its place.
  response.headers.set("cache-control", "no-store");
  return response;
}

// Each missing part falls back separately: without a name the user gets an empty name and the
// anonymous id, without a role the Viewer role. Callers check the role returned here, so a session
// that records none is held to what a Viewer may do.
AuthenticatedApiUser session_user(const SessionToken& session) {
  // A role that does not read is the least role, wherever a session is read.
  const UserRole role =
      session.user_role ? types::try_from_str_role(*session.user_role).value_or(UserRole::Viewer) : UserRole::Viewer;
  return {session.user_name.value_or(std::string()),
          session.user_name ? types::UserId::from_name(*session.user_name) : anonymous_user_id(), role};
}

// A check's answer kept for the token it was computed for, so one request
// never runs the same Argon2 verification twice.
template <class T>
struct Remembered {
  // Holds one token at a time; keeping a result for another token replaces it.
  std::string token;
  T result{};
  bool set = false;
  // Null means "not computed for this token", which differs from a kept negative answer. With an
  // optional as T, a non-null pointer to an empty optional is a known miss and saves a second
  // lookup.
  const T* for_token(std::string_view t) const { return set && token == t ? &result : nullptr; }
  void keep(std::string_view t, T r) {
    token = std::string(t);
    result = std::move(r);
    set = true;
  }
};

void write_api_key_upgrade_hint(MasterKeyState& master, std::string_view token) {
  // The directory is tested first, so the hint is not claimed when there is nowhere to write it.
  if (!master.hint_dir() || !master.claim_hint()) return;
  const std::filesystem::path path = *master.hint_dir() / "api-key-hash.upgrade-hint";
  // The file receives the hash of the token, never the token. The log events below name only the
  // path, and on failure the error.
  const auto written = write_upgrade_hint(path, "api_key_hash", "api_key", hash_device_token(token));
  if (written) {
    core::log::event(Level::Info,
                     "Master api_key authenticated as plaintext. An upgrade hash has been written to the file above "
                     "(mode 0600). Persist it as `api_key_hash = \"<value>\"` in config.toml, remove `api_key`, "
                     "then delete the hint file. Clients keep sending the same key — only the daemon's stored copy "
                     "changes. The hash is unsalted SHA-256, which is the right verifier for a high-entropy "
                     "generated key but not for a short memorable one: if your key is guessable, rotate it first "
                     "with `corvexa hash-api-key --generate` and use that hash instead.",
                     {{"path", path}});
  } else {
    core::log::event(Level::Warn,
                     "Master api_key authenticated as plaintext but the upgrade-hint file could not be written. The "
                     "hash is NOT logged — it is the verifier, and anyone with log access could authenticate with "
                     "it. Fix the filesystem error and restart to regenerate.",
                     {{"path", path}, {"error", written.error()}});
  }
}

// The verdict is used as an index, so kLocalOwnerNames must keep the enum's order. A connection
// without a known uid is logged as "unknown", which is one of the ways to end up as other_user.
void log_refused_local(LocalOwner verdict, const HttpRequest& request) {
  core::log::event(Level::Warn, "credential-less local caller refused",
                   {{"target", "corvexa::trusted_caller"},
                    {"reason", kLocalOwnerNames[static_cast<std::size_t>(verdict)]},
                    {"path", request.path},
                    {"uid", request.peer_credential.uid ? std::to_string(*request.peer_credential.uid)
                                                        : std::string("unknown")}});
}

void log_trusted(std::string_view label) {
  core::log::event(Level::Debug, "trusted local caller admitted",
                   {{"target", "corvexa::trusted_caller"}, {"label", label}});
}

}  // namespace

// Narrows step by step: the peer must be on loopback, must not speak for a client elsewhere, must
// run under the daemon's uid and must not be a tool's process. The first test that fails names the
// verdict, so the order also decides which refusal text the caller reads.
LocalOwner local_owner(const HttpRequest& request, const TrustedProxies& proxies) {
  const auto parsed = IpAddress::parse(request.peer_address);
  if (!parsed || !parsed->is_loopback()) return LocalOwner::Remote;
  const IpAddress peer = parsed->unmapped();
  if (proxies.contains(peer)) {
    // A proxy on this host that the operator named: the client is whoever
    // its headers say, and only a client on loopback may still be the owner.
    if (!resolve_real_client_ip(peer, request.headers, proxies, true).is_loopback()) return LocalOwner::Forwarded;
  } else if (has_forwarding_header(request.headers)) {
    // For a peer that is not a named proxy, the mere presence of a forwarding header is enough;
    // its value is not read, since nothing vouches for it.
    return LocalOwner::Forwarded;
  }
  const PeerCredential& credential = request.peer_credential;
  // Applies to named proxies as well: one that forwards a loopback client yields Owner only when
  // its own connection shows the daemon's effective uid. A missing uid counts as another user's.
  if (!credential.uid || *credential.uid != ::geteuid()) return LocalOwner::OtherUser;
  // Tested after the uid because a tool's process can share the daemon's uid, which alone would
  // make it look like the owner.
  if (credential.tool_child) return LocalOwner::ToolChild;
  return LocalOwner::Owner;
}

// The opt-out widens admission to Remote, Forwarded and OtherUser but not to ToolChild, which has
// to present a credential in any case.
bool admitted_without_credential(LocalOwner verdict, bool allow_no_auth) {
  return verdict == LocalOwner::Owner || (allow_no_auth && verdict != LocalOwner::ToolChild);
}

std::string_view local_owner_refusal(LocalOwner verdict) {
  return kLocalOwnerRefusals[static_cast<std::size_t>(verdict)];
}

// The parse result is dereferenced unchecked, so the literal must stay a valid UUID.
types::UserId root_user_id() { return *types::UserId::parse("00000000-0000-0000-0000-72006f0074a0"); }
// Shared by all sessions that carry no user name, so it does not tell one such caller from
// another.
types::UserId anonymous_user_id() { return *types::UserId::parse("00000000-0000-0000-0000-616e6f6e0000"); }
// The identity given for the master key, the dashboard token and credential-less admission;
// request.trust is what tells these apart.
AuthenticatedApiUser root_user() { return {"root", root_user_id(), UserRole::Owner}; }

// Brings a path to the one spelling the route tables and role rules use. Only a single trailing
// slash is dropped, and "/" stays as it is. Role checks must be given this form, or a rule written
// for "/api/config" would miss "/api/v1/config".
std::string normalize_auth_path(std::string_view path) {
  std::string out;
  if (path == "/api/v1") {
    out = "/api";
  } else if (path.starts_with("/api/v1/")) {
    // "/api/v1" is seven characters, so "/api/v1/agents" leaves "/agents" and becomes
    // "/api/agents".
    out = "/api" + std::string(path.substr(7));
  } else {
    out = std::string(path);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Tries three headers in a fixed order, and the first usable one wins. One that is unusable, such
// as an Authorization with another scheme or a value outside visible ASCII, does not end the
// search but lets the next be tried.
std::optional<std::string> header_token(const HttpRequest& request) {
  if (const auto value = request.headers.get("authorization");
      value && is_visible_ascii(*value) && value->size() >= 7 && value->starts_with("Bearer ")) {
    return std::string(value->substr(7));
  }
  if (const auto value = request.headers.get("x-api-key"); value && is_visible_ascii(*value)) {
    return std::string(*value);
  }
  // Browser WebSocket clients cannot set an Authorization header but can offer subprotocols, so
  // the token may travel as one: "chat, bearer.abc" yields "abc".
  if (const auto value = request.headers.get("sec-websocket-protocol"); value && is_visible_ascii(*value)) {
    std::string_view rest = *value;
    while (true) {
      const std::size_t end = rest.find(',');
      const std::string_view item = core::trim_white_space(rest.substr(0, end));
      if (item.starts_with("bearer.")) return std::string(item.substr(7));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return std::nullopt;
}

bool plugin_route_executes_plugin_code(std::string_view path) {
  // These fixed routes have no plugin name followed by an action, so the split below would not
  // recognise them.
  if (path == "/api/plugins/install" || path == "/api/plugins/install-with-deps" || path == "/api/plugins/batch" ||
      path == "/api/plugins/prewarm") {
    return true;
  }
  constexpr std::string_view kPrefix = "/api/plugins/";
  if (!path.starts_with(kPrefix)) return false;
  const std::string_view rest = path.substr(kPrefix.size());
  // "/api/plugins/foo/enable" leaves "foo/enable", and the action is "enable". A path with no
  // slash after the name addresses the plugin itself and runs nothing.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view action = rest.substr(slash + 1);
  return std::find(kPluginActions.begin(), kPluginActions.end(), action) != kPluginActions.end();
}

// Roles are compared with >=, so the order of UserRole carries meaning. The path must be
// normalized. For methods other than GET the rules run from strictest to loosest: owner-only
// routes, then everything for Admin, then a short list of POST routes for User; what no rule names
// is refused.
bool user_role_allows_request(UserRole role, std::string_view method, std::string_view path) {
  if (method == "GET") {
    // A GET is open to every role unless a branch below raises the bar, so a new read that exposes
    // secrets needs a branch of its own.
    UserRole least = UserRole::Viewer;
    if (path == "/api/terminal/ws" || path.starts_with("/api/terminal/windows")) {
      least = UserRole::Admin;
    } else if (path.starts_with("/api/agents/") && path.ends_with("/ws")) {
      least = UserRole::User;
    } else if (path == "/api/config/export" || (path.starts_with("/api/users/") && path.ends_with("/provider-keys")) ||
               path == "/api/vault/keys") {
      least = UserRole::Owner;
    } else if (path == "/api/mcp/servers" || one_segment_after(path, "/api/mcp/servers/")) {
      least = UserRole::Admin;
    }
    return role >= least;
  }

  const bool owner_only =
      std::find(kOwnerOnlyAnyMethod.begin(), kOwnerOnlyAnyMethod.end(), path) != kOwnerOnlyAnyMethod.end() ||
      (method == "DELETE" && path.starts_with("/api/auth/passkey/credentials/")) ||
      (method == "POST" && path.starts_with("/api/hands/") && path.ends_with("/install-deps")) ||
      path == "/api/users" || path.starts_with("/api/users/") || path == "/api/groups" ||
      path.starts_with("/api/groups/") || path.starts_with("/api/vault/keys") ||
      (method == "POST" && path == "/api/mcp/servers") ||
      ((method == "PUT" || method == "DELETE") && one_segment_after(path, "/api/mcp/servers/")) ||
      (method == "POST" && path == "/api/extensions/install") ||
      ((method == "POST" || method == "PUT") && path.starts_with("/api/registry/content/") && [&] {
        // The prefix test before the && guarantees that substr stays in range. The kind is decoded
        // before it is compared, so "%6Dcp" is held to the same rule as "mcp".
        const std::string_view rest = path.substr(std::string_view("/api/registry/content/").size());
        const std::string kind = percent_decode(rest.substr(0, rest.find('/')));
        return kind == "mcp" || kind == "plugin";
      }()) ||
      (method == "POST" && plugin_route_executes_plugin_code(path));
  // Must come before the Admin rule below, which would otherwise let an Admin through on these
  // routes.
  if (owner_only) return role == UserRole::Owner;

  if (role >= UserRole::Admin) return true;
  // Ending one's own session is never refused by role.
  if (method == "POST" && path == "/api/auth/logout") return true;
  // Past this line only the User role is left, and it may use just the POST routes listed here.
  if (role == UserRole::Viewer) return false;
  if (method != "POST") return false;
  if (path.starts_with("/api/agents/") &&
      (path.ends_with("/message") || path.ends_with("/message/stream") || path.ends_with("/clone"))) {
    return true;
  }
  // Has no id and ends in none of the suffixes below, so it is named by itself.
  if (path == "/api/approvals/batch") return true;
  return path.starts_with("/api/approvals/") &&
         (path.ends_with("/approve") || path.ends_with("/approve_all") || path.ends_with("/reject") ||
          path.ends_with("/reject_all") || path.ends_with("/modify"));
}

// Builds the 403 for every refusal by role and reports it to the recorder when one is set.
HttpResponse rbac_denied_response(const AuthState& state, std::string_view method, std::string_view path,
                                  UserRole role, const types::UserId& user_id, std::string_view language) {
  if (state.record_role_refusal) {
    // The refusal has to be sent even when recording it fails, so no exception from the recorder
    // leaves this function.
    try {
      state.record_role_refusal(RoleRefusal{std::string(method), std::string(path), role, user_id});
    } catch (...) {
      core::log::event(Level::Warn, "recording a refusal by role failed");
    }
  }
  return json_answer(403, "Role '" + std::string(types::role_name(role)) + "' is not allowed to access this endpoint",
                     language, true);
}

// An empty result means there is no grant and the caller goes on to its own refusal; otherwise the
// answer is final, either a 403 or what next returned. authenticate calls it only after its local
// ways of admission have failed, so a configured key or session takes precedence over a provider's
// role.
std::optional<HttpResponse> apply_oidc_grant(const AuthState& state, HttpRequest& request, const Next& next) {
  if (!request.sso || !request.sso->grant) return std::nullopt;
  const OidcRoleGrant& grant = *request.sso->grant;
  const std::string path = normalize_auth_path(request.path);
  // A grant is held to the same role rules as a user's key, so an Owner grant is the only one that
  // passes owner-only routes.
  if (!user_role_allows_request(grant.role, request.method, path)) {
    return rbac_denied_response(state, request.method, path, grant.role, grant.user_id, request.language);
  }
  core::log::event(core::log::Level::Debug,
                   "admitting request on an OIDC role claim mapped by external_auth.role_map");
  request.user = AuthenticatedApiUser{grant.name, grant.user_id, grant.role};
  return next(request);
}

// The snapshots keep one request on one view of the key tables even if they are replaced
// meanwhile; sessions are looked up live. The single reading of the clock likewise serves every
// expiry check.
HttpResponse authenticate(const AuthState& state, HttpRequest& request, const Next& next) {
  // 1. Snapshot of the tables, each lock released at once.
  const std::string token_list(core::trim_white_space(state.api_token_list->snapshot()));
  const std::string master_hash = state.master_key->hash();
  const std::vector<ApiUserAuth> users = state.user_api_keys->snapshot();
  const std::optional<DashboardTokenKey> dashboard_key = state.dashboard_token->snapshot();
  const bool dashboard_enabled = state.dashboard_credentials_configured->load();
  const std::int64_t now = unix_now();

  // A copy for the decisions below; request.path is left alone, so the handler sees the path as it
  // was sent.
  const std::string path = normalize_auth_path(request.path);
  const std::string& method = request.method;
  const bool loopback = is_loopback_peer(request);
  const std::optional<std::string> token = header_token(request);
  VerifierPool& pool = *state.verifier;

  // Leaves the master hash out, because that check goes through the verifier pool and is made only
  // when these have failed.
  const auto is_root_token = [&](std::string_view t) {
    return matches_master_token(token_list, t) || (dashboard_key && verify_dashboard_token(*dashboard_key, t, now));
  };
  Remembered<bool> master_checked;
  Remembered<std::optional<ApiUserAuth>> user_checked;
  // The master-hash check, at most once per token and request.
  const auto master_is = [&](std::string_view t) {
    if (master_hash.empty()) return false;
    if (const bool* known = master_checked.for_token(t)) return *known;
    master_checked.keep(t, master_hash_matches(pool, master_hash, t));
    return master_checked.result;
  };

  // 3. A loopback caller with a token is named before the public routes, so
  // public handlers that care can see who calls.
  if (loopback && token) {
    // A root token falls into neither branch and is named only at steps 7-10. A session is named
    // here only when it has both a name and a role.
    if (auto session = find_live_session(*state.dashboard_sessions, *token, now)) {
      if (session->user_name && session->user_role) request.user = session_user(*session);
    } else if (!is_root_token(*token) && !master_is(*token)) {
      // The result is kept even when nothing was found, so step 12 does not repeat the search for
      // the same token.
      user_checked.keep(*token, find_user_api_key(pool, users, *token));
      if (const auto& row = user_checked.result) {
        // A key whose role does not allow the request is refused here, before the public routes
        // are considered.
        if (!user_role_allows_request(row->role, method, path)) {
          return rbac_denied_response(state, method, path, row->role, row->user_id, request.language);
        }
        request.user = AuthenticatedApiUser{row->name, row->user_id, row->role};
      }
    }
  }

  // 4. Public routes.
  if (is_public(state, method, path, dashboard_enabled)) return next(request);
  // A browser's EventSource cannot send a credential header: its stream
  // carries a one-time ticket instead, which the route redeems (and refuses
  // when it is not one) as the caller who asked for it.
  if (routes::session::is_stream_ticket_request(request)) return next(request);

  // 5. Dashboard reads, public only beside a configured credential that
  // reads do not need. Without any credential they are the owner's alone
  // (step 6): another local user or a tool's process must not read them,
  // and the owner is named (status shows host details to the owner alone).
  const bool auth_configured = !token_list.empty() || !master_hash.empty() || !users.empty() || dashboard_enabled;
  if (method == "GET" && any_route(kDashboardReads, path) && auth_configured &&
      !state.require_auth_for_reads_effective) {
    return next(request);
  }

  // 6. Nothing configured: the owner (or, after the operator's opt-out,
  // anyone but a tool's process) is root.
  if (!auth_configured) {
    // No dashboard GET gets this far: nothing is configured, so is_public has already let it pass.
    const LocalOwner verdict = local_owner(request, state.trusted_proxies);
    if (admitted_without_credential(verdict, state.allow_no_auth)) {
      request.user = root_user();
      request.trust.no_auth_caller = true;
      log_trusted("no_auth");
      return next(request);
    }
    if (auto admitted = apply_oidc_grant(state, request, next)) return std::move(*admitted);
    // A remote caller without a credential gets its 401 unlogged; the warning is kept for callers
    // on this host.
    if (verdict != LocalOwner::Remote) log_refused_local(verdict, request);
    HttpResponse response;
    response.status = 401;
    // The verdict cannot be Owner here, so the text is never the empty entry.
    response.body = Json{{"error", local_owner_refusal(verdict)}}.dump();
    response.headers.set("www-authenticate", "Bearer");
    response.headers.set("content-type", "application/json");
    return response;
  }

  // 7-10. Root credentials: the master key (plain or by its hash) and the
  // dashboard token.
  const std::optional<std::string> cookie = is_dashboard_page(path) ? session_cookie(request) : std::nullopt;
  // Only a header token can be root; the cookie is first used at step 11.
  if (token) {
    bool is_root = matches_master_token(token_list, *token);
    bool trusted_root = false;
    // Runs only when the plain comparison failed, which spares the hash check for a key that
    // already matched.
    if (!is_root && master_is(*token)) is_root = trusted_root = true;
    if (!is_root && dashboard_key && verify_dashboard_token(*dashboard_key, *token, now)) is_root = true;
    if (is_root) {
      // A match in the token list or of the dashboard token does not yet say that the master key
      // itself was used; plain_matches settles that, and only then is root_api_key set.
      if (!trusted_root) trusted_root = state.master_key->plain_matches(*token);
      // An empty hash means the key was matched as plain text, the one case in which the hint is
      // of use.
      if (trusted_root && master_hash.empty()) write_api_key_upgrade_hint(*state.master_key, *token);
      request.user = root_user();
      if (trusted_root) {
        request.trust.root_api_key = true;
        log_trusted("root_api_key");
      }
      return next(request);
    }
  }

  // 11. Dashboard sessions.
  const std::optional<std::string>& credential = token ? token : cookie;
  // A header token hides the cookie, so a wrong token is not rescued by a valid session. As the
  // cookie is read for dashboard pages only, API calls have to send their credential in a header.
  if (credential) {
    if (auto session = take_live_session(*state.dashboard_sessions, *credential, now)) {
      const AuthenticatedApiUser caller = session_user(*session);
      if (!user_role_allows_request(caller.role, method, path)) {
        return rbac_denied_response(state, method, path, caller.role, caller.user_id, request.language);
      }
      // A session without a name passes on its role, but request.user stays unset for the handler.
      if (session->user_name) request.user = caller;
      return next(request);
    }

    // 12. User and device keys.
    const auto* known = user_checked.for_token(*credential);
    // A pointer from step 3 is used as it stands, hit or miss; the search runs only when this
    // credential was not looked up there, as for a cookie or a caller that is not on loopback.
    const std::optional<ApiUserAuth> row = known ? *known : find_user_api_key(pool, users, *credential);
    if (row) {
      if (!user_role_allows_request(row->role, method, path)) {
        return rbac_denied_response(state, method, path, row->role, row->user_id, request.language);
      }
      request.user = AuthenticatedApiUser{row->name, row->user_id, row->role};
      return next(request);
    }
  }

  // 13. A role granted by a single-sign-on provider's token.
  if (auto admitted = apply_oidc_grant(state, request, next)) return std::move(*admitted);

  // 14. Refusal. A page of the dashboard reaches this point only while its
  // sign-in is configured (else it was public above): the browser gets the
  // sign-in page, which leaves the session cookie the next load carries.
  if (method == "GET" && is_dashboard_page(path) && dashboard_enabled) return sign_in_page_answer();
  return unauthorized(request, token.has_value());
}

// The closure owns the state, but the tables are reached through its pointers, so keys and
// sessions changed later take effect without building the layer again.
Middleware auth_layer(AuthState state) {
  return [state = std::move(state)](HttpRequest& request, const Next& next) {
    return authenticate(state, request, next);
  };
}

// Names a caller from a bare token where there is no request to pass on. No role is checked and
// nothing is recorded: the user returned may be a Viewer, and what it may do is for the caller to
// decide. The peer's verdict must already be worked out, as by local_owner.
std::optional<AuthenticatedApiUser> identify_bearer(const AuthState& state, std::string_view token,
                                                    LocalOwner peer) {
  const std::int64_t now = unix_now();
  const std::string token_list(core::trim_white_space(state.api_token_list->snapshot()));
  const std::string master_hash = state.master_key->hash();
  const std::vector<ApiUserAuth> users = state.user_api_keys->snapshot();
  const std::optional<DashboardTokenKey> dashboard_key = state.dashboard_token->snapshot();
  const bool configured = !token_list.empty() || !master_hash.empty() || !users.empty() ||
                          state.dashboard_credentials_configured->load();
  if (!token.empty()) {
    // Sessions come first here, whereas authenticate tries the root credentials before them.
    if (auto session = take_live_session(*state.dashboard_sessions, token, now)) return session_user(*session);
    if (matches_master_token(token_list, token) ||
        (dashboard_key && verify_dashboard_token(*dashboard_key, token, now)) ||
        master_hash_matches(*state.verifier, master_hash, token)) {
      return root_user();
    }
    if (auto row = find_user_api_key(*state.verifier, users, token)) {
      return AuthenticatedApiUser{row->name, row->user_id, row->role};
    }
  }
  // Also reached with a token that matched nothing: while no credential is configured, the peer's
  // verdict alone decides, as in step 6 of authenticate.
  if (!configured && admitted_without_credential(peer, state.allow_no_auth)) return root_user();
  return std::nullopt;
}

}  // namespace corvexa::api
