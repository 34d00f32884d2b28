#include "api/oauth/oidc_middleware.h"

#include "api/oauth/claim_mapping.h"
#include "api/oauth/jwt_validation.h"
#include "api/oauth/provider_resolution.h"
#include "core/json.h"
#include "core/log.h"

namespace corvexa::api {

namespace {

using core::log::Level;

HttpResponse domain_refusal(std::string_view text) {
  return make_response(403, Json{{"error", text}}.dump(), "application/json");
}

}  // namespace

std::optional<std::string> sso_bearer_token(const HttpRequest& request) {
  constexpr std::string_view kScheme = "Bearer ";
  const auto value = request.headers.get("authorization");
  if (!value || !is_visible_ascii(*value) || !value->starts_with(kScheme)) return std::nullopt;
  return std::string(value->substr(kScheme.size()));
}

HttpResponse oidc_authenticate(const AppState& state, HttpRequest& request, const Next& next) {
  const auto config = state.kernel->config_ref();
  const types::ExternalAuthConfig& section = config->external_auth;
  if (!section.enabled) return next(request);
  const std::optional<std::string> token = sso_bearer_token(request);
  if (!token) return next(request);

  const std::vector<ResolvedProvider> providers = resolve_providers(section);
  const ResolvedProvider* accepting = nullptr;
  std::optional<IdTokenClaims> claims;
  for (const ResolvedProvider& provider : providers) {
    if (provider.jwks_uri.empty()) continue;
    auto validated = validate_jwt_cached(*token, provider.jwks_uri, provider.audience, provider.issuer_url);
    if (validated) {
      accepting = &provider;
      claims = std::move(*validated);
      break;
    }
    core::log::event(Level::Debug, "JWT validation failed in middleware",
                     {{"provider", provider.id}, {"error", validated.error()}});
  }
  if (accepting == nullptr) return next(request);

  if (!accepting->allowed_domains.empty()) {
    if (!claims->email) {
      core::log::event(Level::Debug, "Token has no email claim but allowed_domains is configured");
      return domain_refusal("Email claim required for domain authorization");
    }
    const std::string domain = email_domain(*claims->email);
    const auto& allowed = accepting->allowed_domains;
    if (std::find(allowed.begin(), allowed.end(), domain) == allowed.end()) {
      core::log::event(Level::Debug, "Email domain not in allowed list", {{"domain", domain}});
      return domain_refusal("Email domain not authorized");
    }
  }

  auto context = std::make_shared<SsoRequestContext>();
  const std::vector<std::string> values = identity_claim_values(*claims, section.claim_paths, accepting->client_id);
  context->grant = role_grant_from_claims(*claims, *accepting, section.role_map, values);
  context->membership =
      group_membership_from_claims(claims->email_verified, *accepting, section.group_map, config->groups, values);
  context->provider_id = accepting->id;
  context->claims = std::move(*claims);
  request.sso = std::move(context);
  return next(request);
}

Middleware oidc_auth_layer(std::shared_ptr<AppState> state) {
  return [state = std::move(state)](HttpRequest& request, const Next& next) {
    return oidc_authenticate(*state, request, next);
  };
}

}  // namespace corvexa::api
