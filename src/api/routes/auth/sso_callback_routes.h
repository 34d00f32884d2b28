#pragma once

// The end of a single-sign-on login and what follows it: GET "/auth/callback"
// (the provider's redirect of the browser), POST "/auth/callback" (the same
// for a program that collected code and state itself), GET
// "/auth/sso-complete.js" (the completion page's script) and POST
// "/auth/refresh" (a new provider access token for a stored session). The
// callbacks accept a state only when it verifies and its nonce was never
// redeemed; the browser form also needs the browser the login started in.

#include "api/http/message.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::auth {

HttpResponse auth_callback(const AppState& state, const HttpRequest& request);
HttpResponse auth_callback_post(const AppState& state, const HttpRequest& request);
HttpResponse auth_sso_complete_js();
HttpResponse auth_refresh(const AppState& state, const HttpRequest& request);

}  // namespace corvexa::api::routes::auth
