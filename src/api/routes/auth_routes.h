#pragma once

// The dashboard session routes this build serves: POST "/auth/logout", which
// revokes the caller's session at once (whatever its role: anyone may end
// their own session) and expires its cookies.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes {

// The three "set-cookie" headers that set `cookie` and expire the session
// cookie scoped to "/dashboard", with and without Secure.
std::vector<std::pair<std::string, std::string>> session_cookie_headers(std::string cookie);

// Revokes every session the request names (session cookie, bearer token,
// "x-api-key") and answers 200 {"ok": true} with expiring cookies.
HttpResponse dashboard_logout(const AppState& state, const HttpRequest& request);

void register_auth_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes
