/*
 * Marks memories as deleted once they have gone unused for longer than the time to live of their
 * scope. run_decay fixes one connection, one instant and one transaction, then calls decay_scope
 * for each scope and adds up the counts. decay_scope opens no transaction itself, so a caller that
 * wants several scopes to succeed or fail together must provide one. The rows stay in the table
 * with deleted = 1.
 */
#include "memory/knowledge/decay_sweep.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/sqlite/transaction.h"

namespace corvexa::memory {

using core::log::Level;
using types::CorvexaError;

namespace {

// Longer times to live reach past the clock's range; a century is forever
// for a memory.
constexpr std::uint32_t kLongestTtlDays = 36'500;

CorvexaError memory_error(const core::sqlite::Error& error) { return CorvexaError::memory_msg(error.display()); }

}  // namespace

std::expected<std::uint64_t, CorvexaError> decay_scope(core::sqlite::Connection& connection, std::string_view scope,
                                                       std::string_view label, std::uint32_t ttl_days,
                                                       core::Timestamp now) {
  // A time to live of 0 switches decay off for the scope; it does not expire everything.
  if (ttl_days == 0) return 0;
  // The cap applies before the subtraction: 50,000 days are treated as 36,500.
  const auto cutoff = now - std::chrono::days(std::min(ttl_days, kLongestTtlDays));
  const std::string cutoff_text = core::format_rfc3339(cutoff);
  // datetime() gives NULL for a text it cannot parse, and a comparison with NULL is not true, so
  // the update below leaves such rows alone. This count only makes them visible in the log.
  auto malformed = connection.query_row<std::int64_t>(
      "SELECT COUNT(*) FROM memories WHERE deleted = 0 AND scope = ?1 AND (accessed_at IS NULL OR "
      "datetime(accessed_at) IS NULL)",
      std::string(scope));
  if (!malformed) return std::unexpected(memory_error(malformed.error()));
  if (*malformed > 0) {
    core::log::event(Level::Warn, "Memory decay skipped rows with invalid accessed_at",
                     {{"scope", label}, {"malformed", *malformed}});
  }
  const std::int64_t now_secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The comparison is strict, so a memory last used in the very second of the cutoff stays. The
  // test for deleted = 0 keeps the deleted_at of earlier sweeps unchanged. deleted_at is written
  // as Unix seconds, unlike the text in accessed_at.
  auto deleted = connection.execute(
      "UPDATE memories SET deleted = 1, deleted_at = ?3 WHERE deleted = 0 AND scope = ?1 AND datetime(accessed_at) < "
      "datetime(?2)",
      std::string(scope), cutoff_text, now_secs);
  if (!deleted) return std::unexpected(memory_error(deleted.error()));
  if (*deleted > 0) {
    core::log::event(Level::Debug, "Soft-deleted stale memories",
                     {{"scope", label}, {"deleted", *deleted}, {"cutoff", cutoff_text}});
  }
  return static_cast<std::uint64_t>(*deleted);
}

std::expected<std::uint64_t, CorvexaError> run_decay(ConnectionPool& pool, const types::MemoryDecayConfig& decay) {
  if (!decay.enabled) return 0;
  auto connection = pool.get();
  if (!connection) return std::unexpected(CorvexaError::memory_msg(connection.error().display()));
  // Read once, so that all scopes are measured against the same instant.
  const core::Timestamp now = core::now_utc();
  auto transaction = core::sqlite::Transaction::begin(**connection);
  if (!transaction) return std::unexpected(memory_error(transaction.error()));
  struct Scope {
    std::string_view value;
    std::string_view label;
    std::uint32_t ttl_days;
  };
  // `value` is compared with the scope column and must match the stored text; `label` goes only to
  // the log.
  const Scope scopes[] = {{"session_memory", "SESSION", decay.session_ttl_days},
                          {"radur_memory", "RADUR", decay.radur_ttl_days},
                          {"episodic", "EPISODIC", decay.episodic_ttl_days}};
  std::uint64_t total = 0;
  for (const Scope& scope : scopes) {
    auto deleted = decay_scope(**connection, scope.value, scope.label, scope.ttl_days, now);
    if (!deleted) return std::unexpected(std::move(deleted.error()));  // the transaction rolls back
    total += *deleted;
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(memory_error(committed.error()));
  // Logged after the commit, so the total reported has really been stored.
  if (total > 0) core::log::event(Level::Info, "Memory decay sweep completed", {{"total_deleted", total}});
  return total;
}

}  // namespace corvexa::memory
