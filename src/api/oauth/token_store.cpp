#include "api/oauth/token_store.h"

#include "core/digest.h"

namespace corvexa::api {

void TokenStore::store(std::string_view key, StoredTokens tokens) {
  std::lock_guard lock(mutex_);
  records_.insert_or_assign(std::string(key), std::move(tokens));
}

std::optional<std::pair<std::string, StoredTokens>> TokenStore::find_by_access_token(
    std::string_view token, std::chrono::steady_clock::time_point now) {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::erase_if(records_, [&](const auto& entry) {
    const auto age = now > entry.second.stored_at ? now - entry.second.stored_at : std::chrono::nanoseconds::zero();
    return age > kStoredTokenLifetime;
  });
  for (const auto& [key, record] : records_) {
    if (!record.refresh_token) continue;
    if (core::constant_time_equals(record.access_token, token)) return std::pair{key, record};
  }
  return std::nullopt;
}

TokenStore& token_store() {
  static TokenStore store;
  return store;
}

}  // namespace corvexa::api
