#pragma once

// The read-only single-sign-on endpoints: GET "/auth/providers" (one button
// per provider for the sign-in page), GET "/auth/userinfo" (what the
// caller's bearer token says about its user) and POST "/auth/introspect"
// (whether a token is valid, and for which provider). They write nothing
// and answer {"error": text} bodies of their own.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::auth {

HttpResponse auth_providers(const AppState& state);
HttpResponse auth_userinfo(const AppState& state, const HttpRequest& request);
HttpResponse auth_introspect(const AppState& state, const HttpRequest& request);

void register_sso_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::auth
