/*
 * Writes and reads the rows of `manifest_versions` over pooled connections. A write takes the
 * database's write lock first, compares the new text and label with the agent's newest row,
 * inserts only when they differ, and hands the still open transaction to the trim, which ends it.
 * Both reads put their own WHERE clause behind one shared column list and let read_versions turn
 * the rows into values, so that list and that function must change together.
 */
#include "memory/versions/manifest_version_store.h"

#include <string>

#include "core/sqlite/transaction.h"
#include "memory/db/store_support.h"
#include "memory/versions/version_trim.h"

namespace corvexa::memory {

using core::sqlite::Transaction;
using core::sqlite::TransactionBehavior;
using types::CorvexaError;

namespace {

// The order of these columns fixes the indexes 0 to 4 in read_versions. The trailing space matters
// because callers append their WHERE clause directly.
constexpr std::string_view kVersionColumns = "SELECT id, radur_name, timestamp, manifest_toml, change_source FROM manifest_versions ";

// The versions the prepared statement yields, in its order.
std::expected<std::vector<ManifestVersion>, CorvexaError> read_versions(core::sqlite::Statement& stmt) {
  std::vector<ManifestVersion> out;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) break;
    RowReader reader(stmt);
    ManifestVersion version;
    version.id = reader.get<std::int64_t>(0);
    version.radur_name = reader.get<std::string>(1);
    version.timestamp = reader.get<std::string>(2);
    version.manifest_toml = reader.get<std::string>(3);
    version.change_source = reader.get<std::string>(4);
    // Checked once per row, before the row is kept: one unreadable column fails the whole call
    // rather than giving a shortened list.
    if (reader.error()) return std::unexpected(memory_error(*reader.error()));
    out.push_back(std::move(version));
  }
  return out;
}

}  // namespace

std::expected<void, CorvexaError> ManifestVersionStore::record_version(std::string_view radur_id,
                                                                       std::string_view radur_name,
                                                                       std::string_view manifest_toml,
                                                                       std::string_view change_source) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Immediate takes the write lock before the newest row is read, so no other writer can add a
  // version between the comparison and the insert.
  auto tx = Transaction::begin(**c, TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  // Only the newest row is compared. Texts A, A, B, A under one label therefore leave three rows,
  // A, B, A. An agent without rows yields no value here and goes on to the insert.
  auto same = (*tx)->query_optional<std::int64_t>(
      "SELECT manifest_toml = ?2 AND change_source = ?3 FROM manifest_versions WHERE radur_id = ?1 "
      "ORDER BY timestamp DESC, id DESC LIMIT 1",
      std::string(radur_id), std::string(manifest_toml), std::string(change_source));
  if (!same) return std::unexpected(memory_error(std::move(same.error())));
  if (*same && **same != 0) return {};  // the open transaction rolls back

  // The id and timestamp are not given, so the table's own defaults supply them.
  auto inserted = (*tx)->execute(
      "INSERT INTO manifest_versions (radur_id, radur_name, manifest_toml, change_source) VALUES (?1, ?2, ?3, ?4)",
      std::string(radur_id), std::string(radur_name), std::string(manifest_toml), std::string(change_source));
  if (!inserted) {
    return std::unexpected(CorvexaError::memory_msg("manifest version insert failed: " + inserted.error().display()));
  }
  return trim_versions_and_commit(*tx, {"manifest_versions", "radur_id", "manifest version", kManifestVersionsKept},
                                  std::string(radur_id));
}

std::expected<std::vector<ManifestVersion>, CorvexaError> ManifestVersionStore::list_versions(
    std::string_view radur_id, std::size_t limit) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The id breaks ties between rows stored with the same timestamp; record_version uses the same
  // order to find the newest row.
  auto stmt = (*c)->prepare(std::string(kVersionColumns) + "WHERE radur_id = ?1 ORDER BY timestamp DESC, id DESC LIMIT ?2");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(std::string(radur_id), static_cast<std::int64_t>(limit)); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  return read_versions(*stmt);
}

std::expected<std::optional<ManifestVersion>, CorvexaError> ManifestVersionStore::get_version(
    std::string_view radur_id, std::int64_t id) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // The agent is part of the condition, so an id that belongs to another agent finds nothing.
  auto stmt = (*c)->prepare(std::string(kVersionColumns) + "WHERE radur_id = ?1 AND id = ?2");
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(std::string(radur_id), id); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  auto rows = read_versions(*stmt);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<ManifestVersion>();
  return std::optional<ManifestVersion>(std::move(rows->front()));
}

}  // namespace corvexa::memory
