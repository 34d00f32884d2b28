#pragma once

// The single-sign-on layer of the request stack: with `[external_auth]`
// enabled, a request carrying "Authorization: Bearer <token>" that a
// configured provider validates gets the token's claims and the role and
// groups they map to attached (HttpRequest::sso). It never admits a request
// itself (the authentication layer decides whether a role grant may use the
// route) and refuses one only for the provider's e-mail domain filter (403).
// A token no provider accepts passes on untouched, so the same bearer value
// can still be an API key or a session token.

#include <memory>
#include <optional>

#include "api/http/message.h"
#include "api/middleware/pipeline.h"
#include "api/server/app_state.h"

namespace corvexa::api {

// The layer over `state`'s live configuration.
Middleware oidc_auth_layer(std::shared_ptr<AppState> state);

// One request through the layer.
HttpResponse oidc_authenticate(const AppState& state, HttpRequest& request, const Next& next);

// The bearer token of the first "authorization" header: visible text that
// starts with exactly "Bearer "; the rest, untrimmed (possibly empty).
std::optional<std::string> sso_bearer_token(const HttpRequest& request);

}  // namespace corvexa::api
