#include "memory/session/orphan_sessions.h"

#include <string>
#include <utility>

#include "core/json.h"
#include "core/sqlite/transaction.h"
#include "memory/db/store_support.h"
#include "memory/session/session_store.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;

namespace {

// The live ids are the JSON array bound as ?1.
constexpr std::string_view kDeleteOrphanIndex =
    "DELETE FROM sessions_fts WHERE radur_id NOT IN (SELECT value FROM json_each(?1))";
constexpr std::string_view kDeleteOrphanSessions =
    "DELETE FROM sessions WHERE radur_id NOT IN (SELECT value FROM json_each(?1))";

}  // namespace

std::expected<std::uint64_t, CorvexaError> cleanup_orphan_sessions(ConnectionPool& pool,
                                                                   std::span<const types::RadurId> live) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  if (live.empty()) return 0;

  Json ids = Json::array();
  for (const auto& id : live) ids.push_back(id.to_string());
  const std::string live_json = dump_json(ids);

  auto tx = sqlite::Transaction::begin(**c);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  if (auto index = (*c)->execute(kDeleteOrphanIndex, live_json); !index) {
    return std::unexpected(CorvexaError::memory_msg("FTS delete failed: " + index.error().display()));
  }
  auto deleted = (*c)->execute(kDeleteOrphanSessions, live_json);
  if (!deleted) return std::unexpected(memory_error(std::move(deleted.error())));
  // Sessions of live agents may have been forked from a removed one.
  if (auto reconciled = reconcile_dangling_parent_ids(**c); !reconciled) {
    return std::unexpected(std::move(reconciled.error()));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return static_cast<std::uint64_t>(*deleted);
}

}  // namespace corvexa::memory
