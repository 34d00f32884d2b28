#include "api/routes/auth/sso_routes.h"

#include <optional>
#include <string>

#include "api/http/json_body.h"
#include "api/oauth/jwt_validation.h"
#include "api/oauth/oidc_middleware.h"
#include "api/oauth/provider_resolution.h"
#include "api/oauth/userinfo_fetch.h"
#include "api/routes/auth/sso_callback_routes.h"
#include "api/routes/auth/sso_login_routes.h"
#include "core/log.h"

namespace corvexa::api::routes::auth {

namespace {

struct IntrospectRequest {
  std::string token;
  std::optional<std::string> provider;
};

constexpr auto serde_describe(serde::Tag<IntrospectRequest>) {
  using serde::field;
  using R = IntrospectRequest;
  return serde::record<R>("IntrospectRequest", field("token", &R::token), field("provider", &R::provider));
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

Json seconds_or_null(const std::optional<std::int64_t>& seconds) { return seconds ? Json(*seconds) : Json(); }

Json text_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

}  // namespace

HttpResponse auth_providers(const AppState& state) {
  const auto config = state.kernel->config_ref();
  if (!config->external_auth.enabled) {
    return json_response(Json{{"enabled", false}, {"providers", Json::array()}});
  }
  Json providers = Json::array();
  for (const ResolvedProvider& provider : resolve_providers(config->external_auth)) {
    providers.push_back(Json{{"id", provider.id}, {"display_name", provider.display_name}});
  }
  return json_response(Json{{"enabled", true}, {"providers", std::move(providers)}});
}

HttpResponse auth_userinfo(const AppState& state, const HttpRequest& request) {
  const auto config = state.kernel->config_ref();
  if (!config->external_auth.enabled) return json_response(Json{{"auth_method", "api_key"}, {"issuer", ""}});
  const std::optional<std::string> token = sso_bearer_token(request);
  if (!token) return json_response(Json{{"error", "Missing Bearer token"}}, 401);
  const std::vector<ResolvedProvider> providers = resolve_providers(config->external_auth);
  for (const ResolvedProvider& provider : providers) {
    if (provider.jwks_uri.empty()) continue;
    auto claims = validate_jwt_cached(*token, provider.jwks_uri, provider.audience, provider.issuer_url);
    if (!claims) continue;
    Json email_verified = claims->email_verified ? Json(*claims->email_verified) : Json();
    return json_response(Json{{"auth_method", "external_oauth"},
                              {"provider", provider.id},
                              {"sub", claims->sub},
                              {"email", text_or_null(claims->email)},
                              {"name", text_or_null(claims->name)},
                              {"picture", text_or_null(claims->picture)},
                              {"roles", text_list(claims->roles)},
                              {"email_verified", std::move(email_verified)}});
  }
  for (const ResolvedProvider& provider : providers) {
    if (provider.userinfo_url.empty()) continue;
    auto document = fetch_userinfo(provider.userinfo_url, *token);
    if (document) return json_response(*document);
  }
  return json_response(Json{{"error", "Token could not be validated against any provider"}}, 401);
}

HttpResponse auth_introspect(const AppState& state, const HttpRequest& request) {
  auto body = read_json_body<IntrospectRequest>(request);
  if (!body) return std::move(body.error());
  const auto config = state.kernel->config_ref();
  if (!config->external_auth.enabled) {
    return json_response(Json{{"active", false}, {"error", "External auth is not enabled"}});
  }
  for (const ResolvedProvider& provider : resolve_providers(config->external_auth)) {
    if (body->provider && provider.id != *body->provider) continue;
    if (provider.jwks_uri.empty()) continue;
    auto claims = validate_jwt_cached(body->token, provider.jwks_uri, provider.audience, provider.issuer_url);
    if (!claims) {
      core::log::event(core::log::Level::Debug, "JWT validation failed for provider",
                       {{"provider", provider.id}, {"error", claims.error()}});
      continue;
    }
    return json_response(Json{{"active", true},
                              {"provider", provider.id},
                              {"sub", claims->sub},
                              {"email", text_or_null(claims->email)},
                              {"name", text_or_null(claims->name)},
                              {"roles", text_list(claims->roles)},
                              {"iss", claims->iss},
                              {"exp", seconds_or_null(claims->exp)},
                              {"iat", seconds_or_null(claims->iat)}});
  }
  return json_response(Json{{"active", false}, {"error", "Token could not be validated against any configured provider"}});
}

void register_sso_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  table.add("/auth/providers", Method::Get, [state](HttpRequest&) { return auth_providers(*state); });
  table.add("/auth/userinfo", Method::Get, [state](HttpRequest& request) { return auth_userinfo(*state, request); });
  table.add("/auth/login", Method::Get, [state](HttpRequest& request) { return auth_login(*state, request); });
  table.add("/auth/login/{provider}", Method::Get,
            [state](HttpRequest& request) { return auth_login_provider(*state, request); });
  table.add("/auth/callback", Method::Get, [state](HttpRequest& request) { return auth_callback(*state, request); });
  table.add("/auth/callback", Method::Post,
            [state](HttpRequest& request) { return auth_callback_post(*state, request); });
  table.add("/auth/sso-complete.js", Method::Get, [](HttpRequest&) { return auth_sso_complete_js(); });
  table.add("/auth/refresh", Method::Post, [state](HttpRequest& request) { return auth_refresh(*state, request); });
  table.add("/auth/introspect", Method::Post,
            [state](HttpRequest& request) { return auth_introspect(*state, request); });
}

}  // namespace corvexa::api::routes::auth
