#include "api/oauth/nonce_guard.h"

#include "core/digest.h"
#include "core/log.h"
#include "memory/db/connection_pool.h"

namespace corvexa::api {

namespace {

// One statement, so that of two callbacks racing with one state exactly one
// changes the row.
constexpr std::string_view kClaimNonce =
    "INSERT INTO oauth_used_nonces (nonce_hash, used_at) VALUES (?1, ?2) "
    "ON CONFLICT(nonce_hash) DO UPDATE SET used_at = excluded.used_at "
    "WHERE oauth_used_nonces.used_at < ?3";
constexpr std::string_view kPruneNonces = "DELETE FROM oauth_used_nonces WHERE used_at < ?1";

}  // namespace

std::variant<NonceClaim, std::string> claim_oauth_nonce(const std::shared_ptr<memory::ConnectionPool>& pool,
                                                        std::string_view nonce, std::int64_t now) {
  if (!pool) return std::string("failed to acquire OAuth nonce replay database: no database");
  auto connection = pool->get();
  if (!connection) return "failed to acquire OAuth nonce replay database: " + connection.error().display();
  const std::string hash = core::sha256_hex(nonce);
  const std::int64_t cutoff = now - kNonceReplayWindowSecs;
  auto changed = (*connection)->execute(kClaimNonce, hash, now, cutoff);
  if (!changed) return "failed to persist OAuth nonce record: " + changed.error().display();
  if (*changed == 0) return NonceClaim::AlreadyRedeemed;
  if (auto pruned = (*connection)->execute(kPruneNonces, cutoff); !pruned) {
    core::log::event(core::log::Level::Warn, "Failed to prune expired OAuth nonce records",
                     {{"error", pruned.error().display()}});
  }
  return NonceClaim::Fresh;
}

}  // namespace corvexa::api
