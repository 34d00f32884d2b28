#pragma once

// The token set an OAuth token endpoint answers, after the authorization-code
// exchange and after each refresh (RFC 6749, section 5.1). A plain value.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/serde/describe.h"
#include "core/serde/error.h"

namespace corvexa::types {

inline constexpr std::string_view kDefaultTokenType = "Bearer";
// The reader default of `token_type`.
std::string default_token_type();

struct OAuthTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string token_type{kDefaultTokenType};
  std::uint64_t expires_in = 0;  // seconds, as the server states it
  std::string scope;

  friend bool operator==(const OAuthTokens&, const OAuthTokens&) = default;
};

// Only `refresh_token` may be null; every field is always written, the
// refresh token as null when absent.
constexpr auto serde_describe(serde::Tag<OAuthTokens>) {
  using serde::field;
  using R = OAuthTokens;
  return serde::record<R>("OAuthTokens", field("access_token", &R::access_token),
                          field("refresh_token", &R::refresh_token),
                          field("token_type", &R::token_type).default_with(default_token_type),
                          field("expires_in", &R::expires_in).defaulted(), field("scope", &R::scope).defaulted());
}

// Reads one JSON object (and nothing after it but white space).
std::expected<OAuthTokens, serde::Error> oauth_tokens_from_json(std::string_view text);
std::expected<OAuthTokens, serde::Error> oauth_tokens_from_json(std::span<const std::uint8_t> bytes);

}  // namespace corvexa::types
