#pragma once

// The first half of a single-sign-on login: GET "/auth/login" (the first
// provider) and GET "/auth/login/{provider}" choose the callback URI that
// belongs to the origin the browser used, make the PKCE verifier and the
// nonce, sign them into the state token and redirect the browser to the
// provider. Public routes: no credential is needed to start a login.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http/message.h"
#include "api/oauth/oidc_records.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::auth {

// scheme ("http" or "https"), lower-case host (IPv6 without brackets), port.
struct HttpOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

// `redirect_url` then `redirect_urls`, trimmed, empty and repeated entries
// left out.
std::vector<std::string> allowed_redirect_uris(const ResolvedProvider& provider);
// The first comma-separated item of header `name`, trimmed; nothing when
// absent, empty or not visible text.
std::optional<std::string> header_csv_first(const Headers& headers, std::string_view name);
std::optional<HttpOrigin> parse_http_origin(std::string_view text);

// The redirect to `provider`'s authorization endpoint, or the refusal.
HttpResponse build_login_redirect(const ResolvedProvider& provider, const Headers& headers);

HttpResponse auth_login(const AppState& state, const HttpRequest& request);
// The provider is the request's "provider" path segment.
HttpResponse auth_login_provider(const AppState& state, const HttpRequest& request);

}  // namespace corvexa::api::routes::auth
