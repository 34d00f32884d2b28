#include "api/oauth/provider_resolution.h"

#include <algorithm>
#include <expected>

#include "api/oauth/discovery_cache.h"
#include "api/routes/auth/auth_routes.h"
#include "core/log.h"

namespace corvexa::api {

namespace {

using core::log::Level;
using routes::auth::is_ostrel_provider_id;

bool holds(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The gateway's own endpoints, client id and scopes where the entry leaves
// them out.
void complete_gateway(ResolvedProvider& p, const types::OidcProvider& entry) {
  std::string base = entry.issuer_url;
  while (base.ends_with('/')) base.pop_back();
  if (entry.issuer_url.empty()) base = std::string(kOstrelGatewayBaseUrl);
  if (p.auth_url.empty()) p.auth_url = base + "/oauth/consent";
  if (p.token_url.empty()) p.token_url = base + "/api/oidc/token";
  if (p.userinfo_url.empty()) p.userinfo_url = base + "/api/oidc/userinfo";
  if (p.jwks_uri.empty()) p.jwks_uri = base + "/api/oidc/jwks";
  if (p.issuer_url.empty()) p.issuer_url = base;
  if (p.client_id.empty()) p.client_id = "radur-ostrel";
  if (p.audience.empty()) p.audience = p.client_id;
  if (p.scopes.empty() || ((holds(p.scopes, "profile") || holds(p.scopes, "email")) && !holds(p.scopes, "user_info"))) {
    p.scopes = {"openid", "user_info"};
  }
  if (p.client_secret_env == types::default_oauth_client_secret_env()) p.client_secret_env = "OSTREL_OAUTH_CLIENT_SECRET";
}

std::expected<ResolvedProvider, std::string> resolve_single_provider(const types::OidcProvider& entry,
                                                                     const types::ExternalAuthConfig& section) {
  const bool brand = is_ostrel_provider_id(entry.id);
  ResolvedProvider p;
  p.id = entry.id;
  p.display_name = !entry.display_name.empty() ? entry.display_name : brand ? "Ostrel AI" : entry.id;
  p.audience = !entry.audience.empty() ? entry.audience : entry.client_id;
  p.require_email_verified = entry.require_email_verified.value_or(section.require_email_verified);
  p.issuer_url = entry.issuer_url;
  p.client_id = entry.client_id;
  p.scopes = entry.scopes;
  p.redirect_url = entry.redirect_url;
  p.redirect_urls = entry.redirect_urls;
  p.client_secret_env = entry.client_secret_env;
  p.allowed_domains = entry.allowed_domains;
  p.allowed_subs = entry.allowed_subs;

  if (!entry.auth_url.empty() && !entry.token_url.empty()) {
    p.auth_url = entry.auth_url;
    p.token_url = entry.token_url;
    p.userinfo_url = entry.userinfo_url;
    p.jwks_uri = entry.jwks_uri;
  } else if (brand) {
    // The gateway's endpoints are its own; a half-configured pair is not used.
  } else if (!entry.issuer_url.empty()) {
    auto document = discover_oidc_cached(entry.issuer_url);
    if (!document) return std::unexpected(document.error());
    const auto own_or = [](const std::string& own, const std::string& found) { return own.empty() ? found : own; };
    p.auth_url = own_or(entry.auth_url, document->authorization_endpoint);
    p.token_url = own_or(entry.token_url, document->token_endpoint);
    p.userinfo_url = own_or(entry.userinfo_url, document->userinfo_endpoint.value_or(""));
    p.jwks_uri = own_or(entry.jwks_uri, document->jwks_uri);
  } else {
    return std::unexpected("Provider '" + entry.id + "' has no issuer_url and no explicit auth_url/token_url");
  }
  if (brand) complete_gateway(p, entry);
  return p;
}

}  // namespace

std::vector<ResolvedProvider> resolve_providers(const types::ExternalAuthConfig& section) {
  std::vector<ResolvedProvider> out;
  for (const types::OidcProvider& entry : section.providers) {
    auto resolved = resolve_single_provider(entry, section);
    if (resolved) {
      out.push_back(std::move(*resolved));
    } else {
      core::log::event(Level::Warn, "Failed to resolve OIDC provider",
                       {{"provider_id", entry.id}, {"error", resolved.error()}});
    }
  }
  if (!out.empty() || section.issuer_url.empty() || section.client_id.empty()) return out;

  auto document = discover_oidc_cached(section.issuer_url);
  if (!document) {
    core::log::event(Level::Warn, "Failed to resolve legacy OIDC provider", {{"error", document.error()}});
    return out;
  }
  ResolvedProvider p;
  p.id = "default";
  p.display_name = "SSO";
  p.auth_url = document->authorization_endpoint;
  p.token_url = document->token_endpoint;
  p.userinfo_url = document->userinfo_endpoint.value_or("");
  p.jwks_uri = document->jwks_uri;
  p.client_id = section.client_id;
  p.scopes = section.scopes;
  p.redirect_url = section.redirect_url;
  p.redirect_urls = section.redirect_urls;
  p.client_secret_env = section.client_secret_env;
  p.allowed_domains = section.allowed_domains;
  p.audience = !section.audience.empty() ? section.audience : section.client_id;
  p.issuer_url = section.issuer_url;
  p.require_email_verified = section.require_email_verified;
  out.push_back(std::move(p));
  return out;
}

}  // namespace corvexa::api
