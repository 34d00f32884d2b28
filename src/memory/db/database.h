#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/fs.h"
#include "core/sqlite/connection.h"
#include "memory/db/connection_pool.h"
#include "types/error.h"

// The daemon's one SQLite database file: where it lies, how each connection is
// opened and tuned, and the opening at boot (file, pool, schema ladder,
// permissions).
namespace corvexa::memory {

// The file name of the database inside the data directory when no path is
// configured.
inline constexpr std::string_view kDatabaseFileName = "corvexa.db";

// Run on every connection right after it is opened, before its first use.
inline constexpr std::string_view kConnectionPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000; PRAGMA cache_size=-2000; PRAGMA mmap_size=0; "
    "PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;";

// The settings of the `[memory]` configuration section that the opening reads,
// with that section's defaults.
struct DatabaseSettings {
  std::optional<std::filesystem::path> sqlite_path;  // used as given when set
  std::uint32_t pool_size = 8;                       // 0 counts as 1
};

// `settings.sqlite_path` when set, else `data_dir`/corvexa.db.
std::filesystem::path resolve_db_path(const DatabaseSettings& settings, const std::filesystem::path& data_dir);

// Creates the database file, empty and with mode 0600, when nothing exists at
// `path`, so that the file never exists with wider permissions (SQLite gives
// its "-wal" and "-shm" files the mode of the database file). An existing file
// is left as it is. Refuses a symbolic link at `path`. Missing folders are
// not created.
std::expected<void, core::FsError> create_private_db_file(const std::filesystem::path& path);

// Opens one connection to `path` read-write, creating, with URI names and
// without SQLite's own locking, then runs kConnectionPragmas on it.
std::expected<core::sqlite::Connection, core::sqlite::Error> open_db_connection(const std::filesystem::path& path);

// Sets the database file and its "-wal" and "-shm" siblings to mode 0600. A
// file that does not exist is skipped; any other failure is logged as a
// warning and the next file is tried. Never fails.
void restrict_db_file_permissions(const std::filesystem::path& path);

// The opening at boot: creates the file privately, builds the pool on it
// (`pool_size` connections; the timings of `timing`), runs the schema ladder
// on one borrowed connection, and tightens the files' permissions. Failures
// are the memory error ("Memory error: " and the pool's or SQLite's text); the
// boot wraps them into its own failure ("Memory init failed: ...").
std::expected<std::shared_ptr<ConnectionPool>, types::CorvexaError> open_database(
    const std::filesystem::path& path, std::uint32_t pool_size, PoolOptions timing = {});

// The boot failure for a failed opening: "Memory init failed: " followed by
// the memory error's text.
types::CorvexaError memory_init_failed(const types::CorvexaError& error);

}  // namespace corvexa::memory
