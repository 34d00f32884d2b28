/*
 * Deletes a key's surplus history rows and commits the caller's transaction, so that the caller's
 * earlier writes and the trim take effect together.
 */
#include "memory/versions/version_trim.h"

#include <cstdint>

#include <fmt/format.h>

#include "memory/db/store_support.h"

namespace corvexa::memory {

std::expected<void, types::CorvexaError> trim_versions_and_commit(core::sqlite::Transaction& tx,
                                                                  const VersionTable& table, const std::string& key) {
  // Table and column names are formatted in because SQL parameters can stand only for values. Both
  // the delete and the subquery filter on ?1, which keeps other keys' rows out of it.
  const std::string sql = fmt::format(
      "DELETE FROM {0} WHERE {1} = ?1 AND id NOT IN (SELECT id FROM {0} WHERE {1} = ?1 ORDER BY timestamp DESC, id "
      "DESC LIMIT ?2)",
      table.table, table.key_column);
  auto trimmed = tx->execute(sql, key, static_cast<std::int64_t>(table.kept));
  if (!trimmed) {
    return std::unexpected(
        types::CorvexaError::memory_msg(fmt::format("{} trim failed: {}", table.what, trimmed.error().display())));
  }
  if (auto committed = tx.commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return {};
}

}  // namespace corvexa::memory
