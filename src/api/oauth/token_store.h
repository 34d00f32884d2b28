#pragma once

// The provider tokens of each single-sign-on session, kept in memory for the
// life of the process (never written to disk), so that a client holding only
// the access token it got at sign-in can later ask for a refresh. Records
// are keyed by the signed-in subject; a lookup by access token also drops
// records older than a day. Both operations take one lock for their whole
// run and never wait on the network under it.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace corvexa::api {

// How long a record can be found by its access token after it was stored.
inline constexpr std::chrono::seconds kStoredTokenLifetime{86'400};

struct StoredTokens {
  std::string access_token;
  std::string provider;
  std::optional<std::string> refresh_token;
  std::chrono::steady_clock::time_point stored_at;
  std::chrono::steady_clock::time_point expires_at;
};

class TokenStore {
 public:
  // Inserts `tokens` under `key`, replacing whatever was there.
  void store(std::string_view key, StoredTokens tokens);

  // Drops every record older than kStoredTokenLifetime at `now`, then the
  // key and a copy of the first record whose access token equals `token`
  // (compared in constant time) and that holds a refresh token. An empty
  // token finds nothing and drops nothing.
  std::optional<std::pair<std::string, StoredTokens>> find_by_access_token(
      std::string_view token, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, StoredTokens> records_;  // guarded by mutex_
};

// The process's one store.
TokenStore& token_store();

}  // namespace corvexa::api
