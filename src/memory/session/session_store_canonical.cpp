// The canonical cross-channel session of each agent, and the compaction state
// that ties a session's summary to it.

#include <utility>

#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/store_support.h"
#include "memory/session/session_store.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;

// Reads on a borrowed connection without opening a transaction, so the record is a snapshot that a
// concurrent append may already have replaced. Callers that write back what they read need the
// load inside their own transaction, as append_canonical does.
std::expected<CanonicalSession, CorvexaError> SessionStore::load_canonical(types::RadurId agent) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  return load_canonical_in_tx(**c, agent);
}

// A read-modify-write of the agent's whole record: load, append and compact in memory, save,
// commit. An empty `added` takes the same path, so it still stamps and saves the record.
std::expected<CanonicalSession, CorvexaError> SessionStore::append_canonical(
    types::RadurId agent, std::span<const types::Message> added, std::optional<std::size_t> threshold,
    std::optional<types::SessionId> session) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Immediate takes SQLite's write lock before the load, so no other writer can change the row
  // between load and save and have its messages overwritten. `tx` is declared after `c` and so is
  // destroyed first, while the connection is still held.
  auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  auto canonical = load_canonical_in_tx(**c, agent);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  // Only an absent threshold gets the default; an explicit 0 is passed on as 0.
  append_and_compact(*canonical, added, threshold.value_or(kCanonicalCompactionThreshold), session);
  canonical->updated_at = core::format_rfc3339_offset(core::now_utc());
  if (auto saved = save_canonical_in_tx(**c, *canonical); !saved) return std::unexpected(std::move(saved.error()));
  // Each earlier return leaves the transaction uncommitted, which is what keeps the stored row
  // unchanged on failure.
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return canonical;
}

// The context is worked out from the loaded copy, after load_canonical has finished with its
// connection; nothing is written back.
std::expected<CanonicalContext, CorvexaError> SessionStore::canonical_context(
    types::RadurId agent, std::optional<types::SessionId> session) const {
  auto canonical = load_canonical(agent);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return canonical_context_of(*canonical, session);
}

// A single statement is atomic by itself, so no explicit transaction is opened. The number of
// deleted rows is not looked at, which makes a missing row a success.
std::expected<void, CorvexaError> SessionStore::delete_canonical_session(types::RadurId agent) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto deleted = (*c)->execute("DELETE FROM canonical_sessions WHERE radur_id = ?1", agent.to_string());
  if (!deleted) return std::unexpected(memory_error(std::move(deleted.error())));
  return {};
}

std::expected<void, CorvexaError> SessionStore::store_compaction_state(types::RadurId agent,
                                                                       types::SessionId session,
                                                                       std::string_view summary,
                                                                       std::uint32_t summary_tokens,
                                                                       std::size_t cursor) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  // Taken once so that the canonical row and the session row carry the same time.
  const std::string now = core::format_rfc3339_offset(core::now_utc());
  // Loading first carries the history and its cursor over as stored; only the summary fields and
  // the time are replaced below.
  auto canonical = load_canonical_in_tx(**c, agent);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  canonical->compacted_summary = std::string(summary);
  canonical->compacted_summary_session_id = session;
  canonical->compacted_summary_tokens = summary_tokens;
  canonical->updated_at = now;
  if (auto saved = save_canonical_in_tx(**c, *canonical); !saved) return std::unexpected(std::move(saved.error()));
  // The cursor is stored as given; get_session clamps it to the history it loads. Raising
  // `updated_at` makes a compaction count as activity for the queries and pruning that go by that
  // column.
  auto updated = (*c)->execute("UPDATE sessions SET compaction_cursor = ?1, updated_at = ?2 WHERE id = ?3", cursor,
                               now, session.to_string());
  if (!updated) return std::unexpected(memory_error(std::move(updated.error())));
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

}  // namespace corvexa::memory
