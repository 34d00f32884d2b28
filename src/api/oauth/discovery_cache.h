#pragma once

// The OpenID Connect discovery documents of the configured issuers, fetched
// on first use and kept for the life of the process; an entry is served for
// one hour, then fetched again. Any thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "api/oauth/oidc_records.h"

namespace corvexa::api {

inline constexpr std::chrono::seconds kOidcCacheLifetime{3600};
// The largest discovery document or key set read from a provider.
inline constexpr std::size_t kMaxOidcDocumentBytes = 256 * 1024;

// The discovery document of `issuer` (trailing "/" removed), from the cache
// while its entry is younger than an hour, else fetched from
// "<issuer>/.well-known/openid-configuration". Failures: "Failed to fetch
// OIDC discovery: ...", "OIDC discovery returned HTTP <status>", "Failed to
// parse OIDC discovery: ...". A failure caches nothing.
std::expected<OidcDiscovery, std::string> discover_oidc_cached(std::string_view issuer);

// The body of a GET of `url` through the proxied client, bounded by
// kMaxOidcDocumentBytes: the response (any status), or the client's error.
std::expected<std::pair<int, std::string>, std::string> fetch_oidc_document(const std::string& url);

}  // namespace corvexa::api
