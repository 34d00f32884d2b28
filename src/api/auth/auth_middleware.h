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

// The role rules: may `role` use `method` on the normalised `path`?
bool user_role_allows_request(types::UserRole role, std::string_view method, std::string_view path);

// True for the plug-in routes that run plug-in code.
bool plugin_route_executes_plugin_code(std::string_view path);

// "/api/v1/x" as "/api/x", one trailing "/" removed (except from "/").
std::string normalize_auth_path(std::string_view path);

// The token a request carries in "authorization: Bearer", "x-api-key" or a
// "sec-websocket-protocol" item "bearer.<token>", first that yields one.
std::optional<std::string> header_token(const HttpRequest& request);

// Names the caller of a socket request from its bearer token, as the HTTP
// layer would: a live dashboard session (its role; viewer when the role does
// not parse), the master key or a dashboard token (root), a user or device
// key. Without any configured credential a loopback peer is root; otherwise
// an unknown token names nobody.
std::optional<AuthenticatedApiUser> identify_bearer(const AuthState& state, std::string_view token,
                                                    bool loopback_peer);

// The 403 answer of a refusal by role, after recording it through
// `state.record_role_refusal` when one is attached.
HttpResponse rbac_denied_response(const AuthState& state, std::string_view method, std::string_view path,
                                  types::UserRole role, const types::UserId& user_id, std::string_view language);

}  // namespace corvexa::api
