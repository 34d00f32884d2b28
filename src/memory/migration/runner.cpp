#include "memory/migration/runner.h"

#include <sqlite3.h>

#include <algorithm>

#include <fmt/core.h>

#include "core/log.h"
#include "core/sqlite/transaction.h"
#include "memory/migration/steps.h"

namespace corvexa::memory::migration {

using core::sqlite::Connection;
using core::sqlite::Error;
using core::sqlite::Transaction;
namespace log = core::log;

namespace {

Error newer_database(std::uint32_t version) {
  return Error(SQLITE_CANTOPEN, 0,
               fmt::format("Database schema version {} is newer than this binary supports ({}). Downgrade is not "
                           "supported. Use the correct binary version or restore from backup.",
                           version, kCurrentSchemaVersion));
}

Error inconsistent_ladder(std::uint32_t max_audited, std::uint32_t version) {
  return Error(SQLITE_CORRUPT, 0,
               fmt::format("InconsistentLadder: migrations audit table reports MAX(version)={0} but pragma "
                           "user_version={1}. Refusing to apply migrations from an inconsistent base. Recovery: if "
                           "live schema matches version {0}, run `PRAGMA user_version = {0};`. If it matches version "
                           "{1}, run `DELETE FROM migrations WHERE version > {1};`. Back up the database first.",
                           max_audited, version));
}

// Step `step` with its audit row and the new header version, in one
// transaction that is rolled back when anything fails.
std::expected<void, Error> apply_step(Connection& c, const Step& step) {
  auto tx = Transaction::begin(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto applied = step.apply != nullptr ? step.apply(c) : c.execute_batch(step.batch);
  if (!applied) return applied;
  if (auto audited = c.execute(
          "INSERT OR IGNORE INTO migrations (version, applied_at, description) VALUES (?1, datetime('now'), ?2)",
          step.version, step.description);
      !audited) {
    return std::unexpected(std::move(audited.error()));
  }
  // PRAGMA takes no bound parameters; the version is our own constant.
  if (auto stamped = c.execute_batch(fmt::format("PRAGMA user_version = {}", step.version)); !stamped) {
    return stamped;
  }
  return tx->commit();
}

// Writes the audit rows missing for versions 1 to the header version. A
// healthy ladder is confirmed with one count; only drift pays for the
// per-version look-ups.
std::expected<void, Error> repair_audit_rows(Connection& c) {
  auto version = read_schema_version(c);
  if (!version) return std::unexpected(std::move(version.error()));
  const std::uint32_t upto = *version;
  auto present = c.query_row<std::int64_t>("SELECT COUNT(*) FROM migrations WHERE version BETWEEN 1 AND ?1", upto);
  if (present && *present == upto) return {};

  auto tx = Transaction::begin(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  std::uint64_t backfilled = 0;
  for (std::uint32_t v = 1; v <= upto; ++v) {
    auto count = c.query_row<std::int64_t>("SELECT COUNT(*) FROM migrations WHERE version = ?1", v);
    if (!count) {
      log::event(log::Level::Error, "Migration audit query failed; cannot verify drift for this version",
                 {{"version", v}, {"error", count.error()}});
      return std::unexpected(std::move(count.error()));
    }
    if (*count != 0) continue;
    auto inserted = c.execute(
        "INSERT OR IGNORE INTO migrations (version, applied_at, description) "
        "VALUES (?1, datetime('now'), 'audit-row backfill (#3538)')",
        v);
    if (!inserted) {
      log::event(log::Level::Error, "Migration audit backfill failed for this version",
                 {{"version", v}, {"error", inserted.error()}});
      return std::unexpected(std::move(inserted.error()));
    }
    ++backfilled;
  }
  if (auto committed = tx->commit(); !committed) return committed;
  if (backfilled > 0) {
    log::event(log::Level::Warn,
               "Migration audit drift detected and self-healed: inserted missing audit rows for migrations that "
               "previously applied DDL without recording their audit row (#3538)",
               {{"user_version", upto}, {"backfilled", backfilled}});
  }
  return {};
}

}  // namespace

std::expected<std::uint32_t, Error> read_schema_version(Connection& connection) {
  return connection.query_row<std::uint32_t>("PRAGMA user_version");
}

std::expected<bool, Error> try_column_exists(Connection& connection, std::string_view table,
                                             std::string_view column) {
  // The table-valued form of PRAGMA table_info takes the table name as a bound
  // parameter; `name = ?2` compares byte for byte.
  auto count =
      connection.query_row<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column);
  if (!count) return std::unexpected(std::move(count.error()));
  return *count > 0;
}

std::expected<bool, Error> try_table_exists(Connection& connection, std::string_view table) {
  auto count =
      connection.query_row<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
  if (!count) return std::unexpected(std::move(count.error()));
  return *count > 0;
}

std::expected<void, Error> run_migrations_to(Connection& connection, std::uint32_t target) {
  target = std::min(target, kCurrentSchemaVersion);
  auto header = read_schema_version(connection);
  if (!header) return std::unexpected(std::move(header.error()));
  std::uint32_t version = *header;
  if (version > kCurrentSchemaVersion) return std::unexpected(newer_database(version));

  if (version > 0) {
    auto audited = try_table_exists(connection, "migrations");
    if (!audited) return std::unexpected(std::move(audited.error()));
    if (*audited) {
      auto max_audited = connection.query_row<std::uint32_t>("SELECT IFNULL(MAX(version), 0) FROM migrations");
      if (!max_audited) return std::unexpected(std::move(max_audited.error()));
      if (*max_audited > version) return std::unexpected(inconsistent_ladder(*max_audited, version));
    } else {
      // Every version of the ladder writes its audit row with its header in
      // one transaction, so a header without the table was not written by
      // this ladder. Climb from the start; the steps look before they change.
      log::event(log::Level::Warn, "Database has a schema version but no migrations table; applying the ladder from version 1",
                 {{"user_version", version}});
      version = 0;
    }
  }

  const auto steps = ladder_steps();
  for (std::uint32_t next = version + 1; next <= target; ++next) {
    if (auto applied = apply_step(connection, steps[next - 1]); !applied) return applied;
  }
  return repair_audit_rows(connection);
}

std::expected<void, Error> run_migrations(Connection& connection) {
  return run_migrations_to(connection, kCurrentSchemaVersion);
}

}  // namespace corvexa::memory::migration
