#pragma once

// The records that pass between the single-sign-on steps: a provider after
// resolution of `[external_auth]`, the discovery document, the signing keys,
// the claims of a validated token and the grants derived from them. Plain
// values.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/serde/describe.h"
#include "types/identity/ids.h"
#include "types/identity/user_role.h"

namespace corvexa::api {

// One usable identity provider. The client secret is never held here, only
// the name of the variable that holds it.
struct ResolvedProvider {
  std::string id;
  std::string display_name;
  std::string auth_url;
  std::string token_url;
  std::string userinfo_url;  // empty: the provider has none
  std::string jwks_uri;      // empty: no token of this provider can be validated
  std::string client_id;
  std::vector<std::string> scopes;
  std::string redirect_url;
  std::vector<std::string> redirect_urls;
  std::string client_secret_env;
  std::vector<std::string> allowed_domains;
  std::vector<std::string> allowed_subs;
  std::string audience;
  std::string issuer_url;
  bool require_email_verified = true;
};

// The part of an OpenID Connect discovery document the sign-in uses.
struct OidcDiscovery {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> userinfo_endpoint;
  std::string jwks_uri;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> id_token_signing_alg_values_supported;
};

constexpr auto serde_describe(serde::Tag<OidcDiscovery>) {
  using serde::field;
  using R = OidcDiscovery;
  return serde::record<R>("OidcDiscovery", field("issuer", &R::issuer),
                          field("authorization_endpoint", &R::authorization_endpoint),
                          field("token_endpoint", &R::token_endpoint),
                          field("userinfo_endpoint", &R::userinfo_endpoint), field("jwks_uri", &R::jwks_uri),
                          field("scopes_supported", &R::scopes_supported).defaulted(),
                          field("response_types_supported", &R::response_types_supported).defaulted(),
                          field("id_token_signing_alg_values_supported",
                                &R::id_token_signing_alg_values_supported)
                              .defaulted());
}

// One JSON Web Key of a provider's key set.
struct JwksKey {
  std::string kty;
  std::optional<std::string> kid;
  std::optional<std::string> use;
  std::optional<std::string> alg;
  std::optional<std::string> n;
  std::optional<std::string> e;
  std::optional<std::string> crv;
  std::optional<std::string> x;
  std::optional<std::string> y;
};

constexpr auto serde_describe(serde::Tag<JwksKey>) {
  using serde::field;
  using R = JwksKey;
  return serde::record<R>("JwksKey", field("kty", &R::kty), field("kid", &R::kid), field("use", &R::use),
                          field("alg", &R::alg), field("n", &R::n), field("e", &R::e), field("crv", &R::crv),
                          field("x", &R::x), field("y", &R::y));
}

// A key-set document: `keys` is required, other members are ignored.
struct JwksResponse {
  std::vector<JwksKey> keys;
};

constexpr auto serde_describe(serde::Tag<JwksResponse>) {
  using serde::field;
  using R = JwksResponse;
  return serde::record<R>("JwksResponse", field("keys", &R::keys));
}

// The claims of a validated token. `aud` holds one element when the token
// named a single audience; `extra_claims` is every other claim, by name.
struct IdTokenClaims {
  std::string sub;
  std::optional<std::string> email;
  std::optional<bool> email_verified;
  std::optional<std::string> name;
  std::optional<std::string> preferred_username;
  std::optional<std::string> picture;
  std::vector<std::string> groups;
  std::vector<std::string> roles;
  std::optional<std::string> scope;
  std::optional<std::string> nonce;
  std::optional<std::int64_t> iat;
  std::optional<std::int64_t> exp;
  std::string iss;
  std::vector<std::string> aud{std::string()};
  std::map<std::string, Json> extra_claims;
};

// A role derived from a token's claims through `role_map`; the
// authentication layer decides whether it admits the caller.
struct OidcRoleGrant {
  std::string name;  // the token's e-mail, else its subject
  types::UserId user_id;
  types::UserRole role = types::UserRole::Viewer;
};

// Local `[[groups]]` a token's claims confer through `group_map`.
struct IdpGroupMembership {
  std::set<std::string> groups;
};

// What the bearer-token layer attaches to a request whose token a provider
// accepted.
struct SsoRequestContext {
  IdTokenClaims claims;
  std::optional<OidcRoleGrant> grant;
  std::optional<IdpGroupMembership> membership;
  std::string provider_id;
};

}  // namespace corvexa::api
