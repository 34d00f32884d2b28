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

// Step `step` with its audit row and the new header version, inside the
// caller's write transaction; the caller commits.
std::expected<void, Error> apply_step(Connection& c, const Step& step) {
  auto applied = step.apply != nullptr ? step.apply(c) : c.execute_batch(step.batch);
  if (!applied) return applied;
  if (auto audited = c.execute(
          "INSERT OR IGNORE INTO migrations (version, applied_at, description) VALUES (?1, datetime('now'), ?2)",
          step.version, step.description);
      !audited) {
    return std::unexpected(std::move(audited.error()));
  }
  // PRAGMA takes no bound parameters; the version is our own constant.
  return c.execute_batch(fmt::format("PRAGMA user_version = {}", step.version));
}

// The refusals made before anything is written, on one read snapshot so the
// header and the audit table are seen at the same moment even while another
// opener climbs. A header above 0 with no audit table was not written by this
// ladder: the query of the audit table returns SQLite's missing-table error.
std::expected<void, Error> check_ladder(Connection& c) {
  auto snapshot = Transaction::begin(c);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto header = read_schema_version(c);
  if (!header) return std::unexpected(std::move(header.error()));
  const std::uint32_t version = *header;
  if (version > kCurrentSchemaVersion) return std::unexpected(newer_database(version));
  if (version == 0) return {};
  auto audited = try_table_exists(c, "migrations");
  if (!audited) return std::unexpected(std::move(audited.error()));
  if (!*audited) {
    auto missing = c.query_row<std::int64_t>("SELECT COUNT(*) FROM migrations");
    if (!missing) return std::unexpected(std::move(missing.error()));
    return std::unexpected(Error(SQLITE_ERROR, 0, "no such table: migrations"));
  }
  auto max_audited = c.query_row<std::uint32_t>("SELECT IFNULL(MAX(version), 0) FROM migrations");
  if (!max_audited) return std::unexpected(std::move(max_audited.error()));
  if (*max_audited > version) return std::unexpected(inconsistent_ladder(*max_audited, version));
  return {};
}

// Applies the steps above the header up to `target`, one write transaction
// each. The header is read again inside each transaction (BEGIN IMMEDIATE
// takes the write lock first), so a step another opener of the same file
// applied meanwhile is seen and never applied twice.
std::expected<void, Error> climb(Connection& c, std::uint32_t target) {
  const auto steps = ladder_steps();
  for (;;) {
    auto tx = Transaction::begin(c, core::sqlite::TransactionBehavior::Immediate);
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto header = read_schema_version(c);
    if (!header) return std::unexpected(std::move(header.error()));
    if (*header > kCurrentSchemaVersion) return std::unexpected(newer_database(*header));
    if (*header >= target) return {};  // the transaction is rolled back: nothing was written
    if (auto applied = apply_step(c, steps[*header]); !applied) return applied;
    if (auto committed = tx->commit(); !committed) return committed;
  }
}

// Writes the audit rows missing for versions 1 to the header version. A
// healthy ladder is confirmed with one count; only drift pays for the
// per-version look-ups.
std::expected<void, Error> repair_audit_rows(Connection& c) {
  // Under the write lock, so the header read is the one the rows are checked
  // against even while another opener is still climbing.
  auto tx = Transaction::begin(c, core::sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto version = read_schema_version(c);
  if (!version) return std::unexpected(std::move(version.error()));
  const std::uint32_t upto = *version;
  auto present = c.query_row<std::int64_t>("SELECT COUNT(*) FROM migrations WHERE version BETWEEN 1 AND ?1", upto);
  if (present && *present == upto) return {};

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
  if (auto checked = check_ladder(connection); !checked) return checked;
  if (auto climbed = climb(connection, target); !climbed) return climbed;
  return repair_audit_rows(connection);
}

std::expected<void, Error> run_migrations(Connection& connection) {
  return run_migrations_to(connection, kCurrentSchemaVersion);
}

}  // namespace corvexa::memory::migration
