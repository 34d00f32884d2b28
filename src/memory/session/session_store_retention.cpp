// Retention: removing sessions by age and beyond a count per agent.

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/store_support.h"
#include "memory/session/session_store.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// The ids of every session not updated since ?1.
constexpr std::string_view kExpiredIds = "SELECT id FROM sessions WHERE updated_at < ?1";
// The ids of each agent's sessions beyond its ?1 most recently updated.
constexpr std::string_view kExcessIds =
    "SELECT id FROM (SELECT id, ROW_NUMBER() OVER (PARTITION BY radur_id ORDER BY updated_at DESC) AS position "
    "FROM sessions) WHERE position > ?1";

// Removes the sessions that `selection` (one parameter, `param`) selects,
// full-text rows first so that the selection still finds them, in one
// immediate transaction; answers the removed ids that parse.
std::expected<std::vector<types::SessionId>, CorvexaError> remove_selected(ConnectionPool& pool,
                                                                          std::string_view selection,
                                                                          const Param& param) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  auto ids = select_session_ids_in_tx(**c, selection, param);
  if (!ids) return std::unexpected(std::move(ids.error()));

  const auto run = [&](std::string_view sql) {
    auto stmt = (*c)->prepare(sql);
    if (!stmt) return std::expected<std::int64_t, sqlite::Error>(std::unexpected(std::move(stmt.error())));
    auto bound = std::visit([&](const auto& value) { return stmt->bind(1, value); }, param);
    if (!bound) return std::expected<std::int64_t, sqlite::Error>(std::unexpected(std::move(bound.error())));
    return stmt->run();
  };
  if (auto fts = run(fmt::format("DELETE FROM sessions_fts WHERE session_id IN ({})", selection)); !fts) {
    return std::unexpected(CorvexaError::memory_msg("FTS delete failed: " + fts.error().display()));
  }
  if (auto rows = run(fmt::format("DELETE FROM sessions WHERE id IN ({})", selection)); !rows) {
    return std::unexpected(memory_error(std::move(rows.error())));
  }
  if (auto reconciled = reconcile_dangling_parent_ids(**c); !reconciled) {
    return std::unexpected(std::move(reconciled.error()));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return ids;
}

}  // namespace

std::expected<std::vector<types::SessionId>, CorvexaError> SessionStore::prune_expired_sessions(
    std::uint32_t days) const {
  if (days == 0) return std::vector<types::SessionId>();
  // A cut-off before the time type's range: no stored time can be older.
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t now = core::now_utc().time_since_epoch().count();
  std::int64_t span = 0;
  std::int64_t cutoff = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(days) * kSecondsPerDay, kNanosPerSecond, &span) ||
      __builtin_sub_overflow(now, span, &cutoff)) {
    return std::vector<types::SessionId>();
  }
  const core::Timestamp exact{std::chrono::nanoseconds(cutoff)};
  return remove_selected(*pool_, kExpiredIds, Param(core::format_rfc3339_offset(exact)));
}

std::expected<std::vector<types::SessionId>, CorvexaError> SessionStore::prune_excess_sessions(
    std::uint32_t keep) const {
  if (keep == 0) return std::vector<types::SessionId>();
  return remove_selected(*pool_, kExcessIds, Param(std::int64_t{keep}));
}

}  // namespace corvexa::memory
