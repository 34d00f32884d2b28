#pragma once

// The second half of a single-sign-on login, after the callback verified
// the state token and redeemed its nonce: redeem the code at the provider
// (with the PKCE verifier), establish who signed in (a validated ID token
// whose nonce must be the state's, else the provider's userinfo), apply the
// provider's e-mail gates, map the identity onto a local user, keep the
// provider's tokens for a refresh, open a dashboard session and answer with
// the completion page or JSON. Blocking: call it on a handler thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/message.h"
#include "api/oauth/oidc_records.h"
#include "api/oauth/state_token.h"
#include "api/server/app_state.h"
#include "core/serde/describe.h"
#include "types/config/users/auth_sections.h"

namespace corvexa::api {

// A token endpoint's answer; other members are ignored.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
};

constexpr auto serde_describe(serde::Tag<TokenResponse>) {
  using serde::field;
  using R = TokenResponse;
  return serde::record<R>("TokenResponse", field("access_token", &R::access_token).defaulted(),
                          field("token_type", &R::token_type), field("expires_in", &R::expires_in),
                          field("refresh_token", &R::refresh_token), field("id_token", &R::id_token));
}

// The largest token endpoint answer read.
inline constexpr std::size_t kMaxTokenResponseBytes = 256 * 1024;

// The value of the variable `client_secret_env` names; empty when unset.
std::string provider_client_secret(const ResolvedProvider& provider);

// The authorization-code grant: the answer, or "Token request failed: ...",
// "Token endpoint returned HTTP <status>[: <error>[ (<description>)]]",
// "Failed to parse token response: ...". The secret and the verifier are
// sent only when not empty.
std::expected<TokenResponse, std::string> exchange_code(const ResolvedProvider& provider, const std::string& code,
                                                        const std::string& client_secret,
                                                        const std::string& redirect_uri,
                                                        const std::string& code_verifier);

// The refresh-token grant: the answer, or "Refresh token request failed:
// ...", "Token endpoint returned HTTP <status> for refresh: <body>",
// "Failed to parse refresh token response: ...".
std::expected<TokenResponse, std::string> exchange_refresh_token(const ResolvedProvider& provider,
                                                                 const std::string& refresh_token,
                                                                 const std::string& client_secret);

// The identity claims of a userinfo document, for a provider without a
// usable ID token.
IdTokenClaims claims_from_userinfo(const Json& document, const ResolvedProvider& provider);

// Where the code exchange came from.
struct CallbackContext {
  const HttpRequest* request = nullptr;  // its headers pick the cookie attributes
  std::string client_ip;
  bool browser_page = false;  // the completion page rather than JSON
};

HttpResponse handle_code_exchange(const std::string& code, const AppState& state,
                                  const types::ExternalAuthConfig& section, const OAuthStatePayload& payload,
                                  const CallbackContext& context);

}  // namespace corvexa::api
