#include "types/mcp/oauth_tokens.h"

#include "core/serde/serde.h"

namespace corvexa::types {

std::string default_token_type() { return std::string(kDefaultTokenType); }

std::expected<OAuthTokens, serde::Error> oauth_tokens_from_json(std::string_view text) {
  return serde::from_json<OAuthTokens>(text);
}

std::expected<OAuthTokens, serde::Error> oauth_tokens_from_json(std::span<const std::uint8_t> bytes) {
  return oauth_tokens_from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace corvexa::types
