#pragma once

// The authentication layer: runs on every request of the route tree and
// decides one of four outcomes: pass anonymously (a public route), pass with
// the caller named on the request (`user`, `trust`), 403 (the credential is
// good but its role may not use the route) or 401 (no acceptable credential).
// Accepted credentials: the master API key, a dashboard token, a dashboard
// session, a user or paired-device API key. Argon2 checks run on the
// AuthState's verifier pool, never on the request's own thread.
//
// The state is shared by all server threads; every table carries its own
// lock and none is held across a slow check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth/api_user.h"
#include "api/http/message.h"
#include "api/middleware/pipeline.h"
#include "api/server/app_state.h"

namespace corvexa::api {

// The fixed identities.
types::UserId root_user_id();       // 00000000-0000-0000-0000-72006f0074a0
types::UserId anonymous_user_id();  // 00000000-0000-0000-0000-616e6f6e0000
AuthenticatedApiUser root_user();

// The layer over `state`.
Middleware auth_layer(AuthState state);

// The authentication of one request: what auth_layer does before it calls
// `next`. Exposed for tests and for the chat socket's admission.
HttpResponse authenticate(const AuthState& state, HttpRequest& request, const Next& next);

// The caller a single-sign-on role grant on the request names (attached by
// the single-sign-on layer), admitted when the grant's role may use the
// route and refused by role otherwise; nothing without a grant.
std::optional<HttpResponse> apply_oidc_grant(const AuthState& state, HttpRequest& request, const Next& next);

// The role rules: may `role` use `method` on the normalised `path`?
bool user_role_allows_request(types::UserRole role, std::string_view method, std::string_view path);

// True for the plug-in routes that run plug-in code.
bool plugin_route_executes_plugin_code(std::string_view path);

// "/api/v1/x" as "/api/x", one trailing "/" removed (except from "/").
std::string normalize_auth_path(std::string_view path);

// The token a request carries in "authorization: Bearer", "x-api-key" or a
// "sec-websocket-protocol" item "bearer.<token>", first that yields one.
std::optional<std::string> header_token(const HttpRequest& request);

// Whether a caller without a credential is the daemon's owner, and if not,
// why. Only the daemon's own OS user on loopback is: the peer socket's owner
// decides (HttpRequest::peer_credential), never the address alone.
enum class LocalOwner : std::uint8_t {
  Owner,      // loopback, this process's own user, not forwarded, not a tool's process
  Remote,     // the peer is not on loopback
  Forwarded,  // a forwarding header that no trusted loopback proxy vouches for, or naming a remote client
  OtherUser,  // the peer socket belongs to another OS user, or its owner is unknown
  ToolChild,  // the peer socket is held by a process an agent's tool started
};

// The owner rule for `request`, the one rule of the HTTP layer and the chat
// socket. A request carrying X-Forwarded-For, Forwarded or X-Real-IP counts
// only when `proxies` names its loopback peer and the client those headers
// resolve to is itself on loopback.
LocalOwner local_owner(const HttpRequest& request, const TrustedProxies& proxies);

// True when a caller with this verdict is admitted as root without a
// credential: the owner, or anyone but a tool's process when the operator
// opted out of authentication (CORVEXA_ALLOW_NO_AUTH).
bool admitted_without_credential(LocalOwner verdict, bool allow_no_auth);

// The text of a 401 that refuses a credential-less caller with `verdict`
// (anything but Owner).
std::string_view local_owner_refusal(LocalOwner verdict);

// Names the caller of a socket request from its bearer token, as the HTTP
// layer would: a live dashboard session (its role; viewer when the role does
// not parse), the master key or a dashboard token (root), a user or device
// key. Without any configured credential the caller is root when
// admitted_without_credential(peer, state.allow_no_auth) holds; otherwise an
// unknown token names nobody.
std::optional<AuthenticatedApiUser> identify_bearer(const AuthState& state, std::string_view token,
                                                    LocalOwner peer);

// The 403 answer of a refusal by role, after recording it through
// `state.record_role_refusal` when one is attached.
HttpResponse rbac_denied_response(const AuthState& state, std::string_view method, std::string_view path,
                                  types::UserRole role, const types::UserId& user_id, std::string_view language);

}  // namespace corvexa::api
