#pragma once

// OAuth 2.0 for remote MCP servers, the client's share: finding a server's
// authorization and token endpoints (from its WWW-Authenticate challenge,
// its origin's well-known document, or the configured `oauth` block), the
// strict outbound guard every OAuth request passes, and the small text
// helpers the sign-in routes share. Everything but discover_oauth_metadata
// is free of I/O and runs on any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.h"
#include "types/mcp/mcp_server_entry.h"

namespace corvexa::runtime::mcp {

// A fetched metadata document longer than this is not read.
inline constexpr std::size_t kMaxOAuthMetadataBytes = 256 * 1024;
// How long one discovery request may take in all.
inline constexpr std::chrono::seconds kDiscoveryRequestLimit{10};

// What the token store's operations fail with.
struct McpOAuthError {
  enum class Kind : std::uint8_t { VaultLocked, VaultKeyNotFound, VaultIo, VaultCrypto, TokenRefresh };
  Kind kind = Kind::VaultCrypto;
  std::string detail;

  // "vault is locked — ...", "vault key not found: {}", "vault I/O error: {}",
  // "vault crypto/format error: {}", "token refresh failed: {}".
  std::string text() const;
};

// The endpoints and client settings of one server.
struct OAuthMetadata {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::string> client_id;
  std::vector<std::string> scopes;
  std::vector<std::string> user_scopes;
  std::string server_url;

  friend bool operator==(const OAuthMetadata&, const OAuthMetadata&) = default;
};

// The refusal reason for a URL an OAuth request may not reach, or nothing.
// Stricter than the connection's own check: loopback, private networks and
// localhost are refused too, except the hosts and ranges the operator
// exempted (`[web.fetch] ssrf_allowed_hosts`). Host names are checked when
// the request is sent (guarded_oauth_request); this check looks only at the
// URL itself.
std::optional<std::string> is_ssrf_blocked_url(std::string_view url, std::span<const std::string> exempt);

// The parameters of a Bearer challenge, names in lower case; empty unless
// the value begins with "Bearer " or "bearer ".
std::map<std::string, std::string> parse_www_authenticate(std::string_view header);
// The challenge's "resource_metadata" URL when it is https, on the server's
// own origin and not refused by the guard.
std::optional<std::string> extract_metadata_url(const std::map<std::string, std::string>& params,
                                                std::string_view server_url, std::span<const std::string> exempt);
// The server origin's "/.well-known/oauth-authorization-server" URL; none
// when the URL does not parse, has no host or its host is refused.
std::optional<std::string> well_known_url(std::string_view server_url, std::span<const std::string> exempt);
// Reads an authorization server metadata document (both endpoints required).
std::expected<OAuthMetadata, std::string> parse_authorization_server_metadata(std::string_view body,
                                                                             std::string_view server_url,
                                                                             std::span<const std::string> exempt);
// Each endpoint must share the server's origin, or its scheme and
// registrable domain (neither host an IP address).
std::expected<void, std::string> validate_metadata_endpoints(const OAuthMetadata& metadata,
                                                             std::string_view server_url);
// Configured endpoints and client id replace discovered ones; a non-empty
// scope list replaces the discovered one.
OAuthMetadata merge_metadata_with_config(OAuthMetadata metadata, const types::McpOAuthConfig& config);

// Blocking. The three tiers: the challenge's metadata URL, the well-known
// document, the configured endpoints. The error text is the same whichever
// tier failed; the reasons are logged.
std::expected<OAuthMetadata, std::string> discover_oauth_metadata(std::string_view server_url,
                                                                 const std::optional<std::string>& www_authenticate,
                                                                 const std::optional<types::McpOAuthConfig>& config,
                                                                 std::span<const std::string> exempt);

// Blocking. Sends one OAuth request (discovery, registration, token) with
// the OAuth client (proxy settings, redirects answered, not followed) after
// the strict guard passed the URL and the addresses its name resolves to,
// which the connection is then pinned to. A refusal is an InvalidRequest
// error carrying the reason.
std::expected<core::http::Response, core::http::HttpError> guarded_oauth_request(core::http::Request request,
                                                                                std::span<const std::string> exempt);

// The host of a URL in ASCII lower case; none when it does not parse or has none.
std::optional<std::string> url_host_lower(std::string_view url);
// One pair of enclosing brackets removed, the text is an IPv4 or IPv6 address.
bool is_ip_literal(std::string_view host);
// The public suffix plus one label, lower case; none for a suffix itself or an IP.
std::optional<std::string> registrable_domain(std::string_view host);
// The token endpoint's host equals the pinned host (ignoring ASCII case), or
// both are names with the same registrable domain.
bool token_endpoint_host_matches(std::string_view token_endpoint, std::string_view pinned_host);
// ASCII letters, digits and "-._~" stay; every other byte becomes "%XX".
std::string percent_encode_param(std::string_view value);

}  // namespace corvexa::runtime::mcp
