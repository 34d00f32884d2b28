/*
 * Fetches an issuer's discovery document over HTTP and keeps the parsed result in one process-wide
 * map keyed by the issuer without trailing slashes. A lookup tries the map under a shared lock,
 * does the download and parse with no lock held, then takes the exclusive lock just to store the
 * result. Threads that miss together may each fetch; the last to store wins.
 */
#include "api/oauth/discovery_cache.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/http/proxied_client.h"
#include "core/serde/serde.h"

namespace corvexa::api {

namespace {

using Clock = std::chrono::steady_clock;

struct DiscoveryEntry {
  // Measured on the steady clock, so a change of the system time neither expires an entry nor
  // prolongs it.
  OidcDiscovery document;
  Clock::time_point fetched;
};

struct DiscoveryCache {
  std::shared_mutex lock;
  std::map<std::string, DiscoveryEntry, std::less<>> entries;
};

DiscoveryCache& discovery_cache() {
  static DiscoveryCache cache;
  return cache;
}

// Makes "issuer" and "issuer///" share one cache entry, and keeps the well-known path from
// starting with a double slash.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::expected<std::pair<int, std::string>, std::string> fetch_oidc_document(const std::string& url) {
  const auto client = core::http::proxied_client();
  core::http::Request request;
  request.method = core::http::Method::Get;
  request.url = url;
  request.max_body_bytes = kMaxOidcDocumentBytes;
  auto response = client->send(request);
  if (!response) return std::unexpected(response.error().display());
  return std::make_pair(response->status, std::move(response->body));
}

std::expected<OidcDiscovery, std::string> discover_oidc_cached(std::string_view issuer) {
  const std::string key(without_trailing_slashes(issuer));
  DiscoveryCache& cache = discovery_cache();
  {
    std::shared_lock read(cache.lock);
    const auto found = cache.entries.find(key);
    if (found != cache.entries.end() && Clock::now() - found->second.fetched < kOidcCacheLifetime) {
      // Copied out while the shared lock is held, so a later replacement of the entry cannot touch
      // the caller's document.
      return found->second.document;
    }
  }
  auto fetched = fetch_oidc_document(key + "/.well-known/openid-configuration");
  if (!fetched) return std::unexpected("Failed to fetch OIDC discovery: " + fetched.error());
  if (fetched->first < 200 || fetched->first > 299) {
    return std::unexpected("OIDC discovery returned HTTP " + std::to_string(fetched->first));
  }
  auto parsed = serde::from_json<OidcDiscovery>(fetched->second);
  if (!parsed) return std::unexpected("Failed to parse OIDC discovery: " + parsed.error().display());
  {
    std::unique_lock write(cache.lock);
    // Stamped after the download, so the hour starts when the document arrived; a stale entry is
    // overwritten.
    cache.entries.insert_or_assign(key, DiscoveryEntry{*parsed, Clock::now()});
  }
  return std::move(*parsed);
}

}  // namespace corvexa::api
