#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/sqlite/connection.h"

// The schema ladder: brings the database from the version in its header
// (SQLite's user_version) to the current one, one numbered step per
// transaction, each leaving an audit row in the table `migrations`.
namespace corvexa::memory::migration {

// The schema version this build reads and writes.
inline constexpr std::uint32_t kCurrentSchemaVersion = 75;

// Description of the audit rows that the repair writes for versions whose row
// is missing.
inline constexpr std::string_view kBackfillDescription = "audit-row backfill (#3538)";

// Brings the database of `connection` (opened with the pool's pragmas) to
// kCurrentSchemaVersion, then writes the audit rows that are missing. Refuses,
// without writing anything, a header above the current version
// (SQLITE_CANTOPEN, "Database schema version … is newer than this binary
// supports …") and an audit table whose highest version runs ahead of the
// header (SQLITE_CORRUPT, "InconsistentLadder: …"), both judged on one read
// snapshot. A header above 0 without an audit table was not written by this
// ladder: SQLite's missing-table error ("no such table: migrations") is
// returned and nothing is written. Each step runs in its own BEGIN IMMEDIATE
// transaction that reads the header again first, so two processes opening
// one file at once each apply a step at most once between them. A failing
// step is rolled back and its error returned; the versions below it stay
// committed.
std::expected<void, core::sqlite::Error> run_migrations(core::sqlite::Connection& connection);

// The same run stopping at `target` (at most kCurrentSchemaVersion): for
// tests and tools that need a database of an older version. The refusals
// still compare with kCurrentSchemaVersion.
std::expected<void, core::sqlite::Error> run_migrations_to(core::sqlite::Connection& connection,
                                                           std::uint32_t target);

// The header version, as an unsigned 32-bit number; a negative stored value is
// an integer out-of-range error.
std::expected<std::uint32_t, core::sqlite::Error> read_schema_version(core::sqlite::Connection& connection);

// True when `table` has a column named exactly `column` (byte for byte); a
// table that does not exist has no columns.
std::expected<bool, core::sqlite::Error> try_column_exists(core::sqlite::Connection& connection,
                                                           std::string_view table, std::string_view column);

// True when a table named `table` exists.
std::expected<bool, core::sqlite::Error> try_table_exists(core::sqlite::Connection& connection,
                                                          std::string_view table);

}  // namespace corvexa::memory::migration
