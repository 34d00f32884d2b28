#pragma once

// Checking a compact JSON Web Token (an ID token, or an access token shown
// as a bearer credential) against a provider's published keys. The key sets
// are fetched from the provider's `jwks_uri` and kept for an hour. Only
// asymmetric algorithms are accepted (RS256/384/512, ES256/384, EdDSA), and
// the algorithm decides how the key is read, so a public key can never be
// used as an HMAC secret and "none" never passes. Any thread; blocking only
// while a key set is fetched.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/oauth/oidc_records.h"

namespace corvexa::api {

// Clock skew allowed on `exp` and `nbf`.
inline constexpr std::int64_t kJwtLeewaySecs = 60;
// The longest token looked at; a longer one fails before anything is decoded.
inline constexpr std::size_t kMaxJwtBytes = 64 * 1024;
// The most keys one key set may hold.
inline constexpr std::size_t kMaxJwksKeys = 64;
// A token naming a key id the cached set lacks fetches the set again, at most
// this often per set, so a provider's key rotation is picked up without
// letting made-up key ids drive traffic to it.
inline constexpr std::chrono::seconds kJwksUnknownKidRefetch{60};

// The claims of `token` when it is signed by a key of the set at `jwks_uri`
// and currently valid; `audience` (when not empty) must be among its `aud`,
// `issuer` (when not empty) must equal its `iss`. Failure texts start with
// "Invalid JWT header: ", "Failed to fetch JWKS: ", "JWKS endpoint returned
// HTTP ", "Failed to parse JWKS: ", "No JWKS key found for kid=", "No ...
// key found in JWKS", a key-component text, "Unsupported JWT algorithm: " or
// "JWT validation failed: ".
std::expected<IdTokenClaims, std::string> validate_jwt_cached(std::string_view token, const std::string& jwks_uri,
                                                               std::string_view audience, std::string_view issuer);

// The same check against `keys` at the Unix time `now`, with no fetch.
std::expected<IdTokenClaims, std::string> validate_jwt_with_keys(std::string_view token,
                                                                  const std::vector<JwksKey>& keys,
                                                                  std::string_view audience, std::string_view issuer,
                                                                  std::int64_t now);

// The key list of `jwks_uri`, from the cache while younger than an hour.
std::expected<std::vector<JwksKey>, std::string> fetch_jwks_cached(const std::string& jwks_uri);

// Unpadded base64url (RFC 4648 section 5). Decoding refuses "=" and any
// character outside the alphabet.
std::string base64url_encode(std::string_view bytes);
std::expected<std::string, std::string> base64url_decode(std::string_view text);

}  // namespace corvexa::api
