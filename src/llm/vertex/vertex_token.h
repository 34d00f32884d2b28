#pragma once
// Short-lived OAuth 2.0 bearer tokens for Google Vertex AI: from a service
// account key through the JWT-bearer grant (an RS256-signed assertion
// exchanged at the key's token endpoint), or from the Google Cloud
// command-line tool. The manager hands out its cached token until it comes
// within five minutes of expiring. One manager per driver; its callers hold
// the driver's lock around every call, so it is not locked itself.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/http/http_client.h"
#include "core/json.h"
#include "llm/llm_error.h"

namespace corvexa::llm::vertex {

inline constexpr std::chrono::seconds kRefreshMargin{300};
inline constexpr std::chrono::seconds kJwtLifetime{3600};
inline constexpr std::chrono::seconds kDefaultTokenLifetime{3600};
inline constexpr std::chrono::seconds kCommandTokenLifetime{3000};
inline constexpr std::chrono::seconds kCommandTimeout{30};
inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kJwtBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
inline constexpr std::string_view kDefaultTokenEndpoint = "https://oauth2.googleapis.com/token";
// The most bytes of the command-line tool's output kept.
inline constexpr std::size_t kMaxCommandOutputBytes = 64 * 1024;

using SystemTime = std::chrono::system_clock::time_point;

// `claims` signed with the RSA private key in PEM form (PKCS#1 or PKCS#8)
// as a compact RS256 JSON Web Token, or the Parse error naming the reason.
std::expected<std::string, LlmError> encode_service_account_jwt(std::string_view private_key_pem, const Json& claims);

// Base64url without padding (RFC 4648 section 5).
std::string base64url(std::string_view bytes);

struct CachedToken {
  std::string access_token;
  SystemTime expires_at;
};

class TokenManager {
 public:
  // With a key: the JWT-bearer grant; without: the command-line tool
  // (`command` names the program, "gcloud" unless a test sets another).
  TokenManager(std::optional<Json> service_account, const core::http::HttpClient& client,
               std::string command = "gcloud");

  // The cached token when it lasts more than kRefreshMargin from now, else
  // a new one (which replaces the cache). A failed refresh keeps the cache.
  std::expected<std::string, LlmError> get_token();
  // Drops the cached token when it is `rejected` (a newer one stays).
  void forget(const std::string& rejected);

 private:
  std::expected<CachedToken, LlmError> token_from_service_account() const;
  std::expected<CachedToken, LlmError> token_from_command() const;

  std::optional<Json> service_account_;
  const core::http::HttpClient& client_;
  std::string command_;
  std::optional<CachedToken> cached_;
};

}  // namespace corvexa::llm::vertex
