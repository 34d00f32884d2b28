#pragma once

// The kernel's store of MCP OAuth tokens and sign-in state, kept in the
// encrypted credential vault ("vault.enc" in the home directory) under keys
// "mcp_oauth:<scope>:<field>": the scope is a server's URL for its tokens
// and refresh settings, "<server url>:<flow key>" for one sign-in flow. The
// store holds no vault handle and no token cache: every operation opens and
// unlocks the file afresh, so it always sees what other holders wrote, and
// no unlocked vault stays in memory. An access token about to expire is
// refreshed before it is handed out, one refresh per server at a time.
//
// Thread-safe; every operation blocks (file, crypto and network work).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/mcp/mcp_connection.h"
#include "types/mcp/oauth_tokens.h"

namespace corvexa::kernel {

using runtime::mcp::McpOAuthError;

// A token with less than this left counts as expired and is refreshed.
inline constexpr std::int64_t kTokenExpiryMarginSecs = 60;

// "mcp_oauth:" + scope + ":" + field, with no escaping.
std::string vault_key(std::string_view scope, std::string_view field);
// A missing vault file is an error (VaultKeyNotFound).
std::expected<std::optional<std::string>, McpOAuthError> vault_get(const std::filesystem::path& home,
                                                                   std::string_view key);
// A missing vault file reads as none.
std::expected<std::optional<std::string>, McpOAuthError> vault_get_optional(const std::filesystem::path& home,
                                                                            std::string_view key);
// Failures are logged as a warning and read as none.
std::optional<std::string> vault_get_or_warn(const std::filesystem::path& home, std::string_view key);
// Creates the vault file first when it does not exist.
std::expected<void, McpOAuthError> vault_set(const std::filesystem::path& home, std::string_view key,
                                             std::string_view value);
// Whether an entry was removed; a missing vault file removes nothing.
std::expected<bool, McpOAuthError> vault_remove(const std::filesystem::path& home, std::string_view key);

// True when `now_secs` is at least `expires_at` minus the margin.
bool is_expired(std::int64_t expires_at, std::int64_t now_secs);

// What is logged of a failed token-endpoint answer: never its body.
struct RedactedTokenEndpointResponse {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;  // only when printable ASCII
  std::uint64_t body_len = 0;
  std::string body_sha256_prefix;  // 16 lower-case hex characters

  // "status=... content_type=... body_sha256_prefix=... body_len=..."
  std::string display() const;
};
RedactedTokenEndpointResponse redact_token_endpoint_response(std::uint16_t status,
                                                             std::optional<std::string_view> content_type,
                                                             std::string_view body);

// How a refresh request failed.
struct RefreshError {
  enum class Kind : std::uint8_t { Revoked, Transient, Permanent };
  Kind kind = Kind::Permanent;
  std::string detail;
  std::string text() const;
};
// 400 with "invalid_grant" is Revoked; 5xx Transient; anything else Permanent.
RefreshError classify_refresh_failure(std::uint16_t status, std::string_view body);

// An application/x-www-form-urlencoded body of the pairs, in order.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

class KernelOAuthProvider final : public runtime::mcp::McpOAuthProvider {
 public:
  // `exempt` answers the operator's exemptions of the strict OAuth URL guard.
  KernelOAuthProvider(std::filesystem::path home_dir, std::function<std::vector<std::string>()> exempt);

  std::expected<std::optional<std::string>, McpOAuthError> load_token(std::string_view server_url) override;
  std::expected<void, McpOAuthError> store_tokens(std::string_view server_url,
                                                  const types::OAuthTokens& tokens) override;
  std::expected<void, McpOAuthError> store_oauth_metadata(std::string_view server_url, std::string_view token_endpoint,
                                                          const std::optional<std::string>& client_id) override;
  std::expected<void, McpOAuthError> clear_tokens(std::string_view server_url) override;

  // Dynamic Client Registration as a public client: the client id, or why not.
  std::expected<std::string, std::string> register_client(std::string_view registration_endpoint,
                                                          std::string_view redirect_uri) const;

  const std::filesystem::path& home_dir() const { return home_dir_; }
  std::vector<std::string> exemptions() const { return exempt_ ? exempt_() : std::vector<std::string>{}; }

 private:
  std::expected<std::optional<std::string>, McpOAuthError> refresh_expired_token(std::string_view server_url);
  std::expected<types::OAuthTokens, RefreshError> try_refresh(std::string_view server_url,
                                                              const std::string& refresh_token) const;

  const std::filesystem::path home_dir_;
  const std::function<std::vector<std::string>()> exempt_;
};

}  // namespace corvexa::kernel
