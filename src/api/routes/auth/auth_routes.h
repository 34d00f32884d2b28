#pragma once

// The dashboard session routes: POST "/auth/dashboard-login" (password
// sign-in, issuing a session and its cookie), GET "/auth/dashboard-check"
// (which sign-in to offer) and POST "/auth/logout", which revokes the
// caller's session at once (whatever its role: anyone may end their own
// session) and expires its cookies.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/auth/session_token.h"
#include "api/http/message.h"
#include "api/middleware/client_ip.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::auth {

// The three "set-cookie" headers that set `cookie` and expire the session
// cookie scoped to "/dashboard", with and without Secure.
std::vector<std::pair<std::string, std::string>> session_cookie_headers(std::string cookie);

// The "corvexa_session" cookie of `session`, its attributes chosen for the
// client at `peer` as session_cookie_attrs says.
std::string session_cookie_for(const SessionToken& session, const AppState& state, std::string_view peer,
                               const HttpRequest& request);

// True for the build's own single-sign-on gateway ids ("ostrel",
// "ostrel-ai", any ASCII case).
bool is_ostrel_provider_id(std::string_view id);

// The session cookie's attributes: Secure only when the direct peer is a
// trusted proxy whose forwarded protocol's first item is https.
std::string_view session_cookie_attrs(std::string_view peer, const Headers& headers, const TrustedProxies& proxies);

// Password sign-in: 200 with a new owner session (and its cookie), 200
// "No credentials required" when none are configured, 401 for a wrong user
// name or password (never saying which). The password is checked on the
// verifier pool, never on the calling I/O thread. With a second factor
// enrolled for sign-in, a wrong password answers exactly as a missing or
// wrong code does, and every such attempt counts toward the dashboard
// account's lockout (see refuse_second_factor in the source).
HttpResponse dashboard_login(const AppState& state, const HttpRequest& request);

// Which sign-in the dashboard offers: mode "hybrid", "credentials",
// "api_key" or "none", the single-sign-on providers, and "passkey_login":
// whether a passkey sign-in can succeed (`passkey_login`), so that sign-in
// forms offer it only then.
HttpResponse dashboard_auth_check(const AppState& state, bool passkey_login);

// Revokes every session the request names (session cookie, bearer token,
// "x-api-key") and answers 200 {"ok": true} with expiring cookies.
HttpResponse dashboard_logout(const AppState& state, const HttpRequest& request);

// `passkey_login` answers the check's "passkey_login" (blocking; it may read
// the passkey store).
void register_auth_routes(HandlerTable& table, const std::shared_ptr<AppState>& state,
                          std::function<bool()> passkey_login);

}  // namespace corvexa::api::routes::auth
