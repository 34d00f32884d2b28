#include "memory/db/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "memory/migration/runner.h"

namespace corvexa::memory {

namespace fs = std::filesystem;
namespace sqlite = core::sqlite;
using types::CorvexaError;

namespace {

constexpr int kBusyTimeoutMs = 5000;
// A connection that finds the write lock taken waits for it in short steps:
// the holder of a turn's write lets go within tens of microseconds, and
// SQLite's own timed wait sleeps whole milliseconds (1, 2, 5, 10, ...), which
// made every waiting writer sleep far longer than the write it waited for.
// The steps grow from kFirstBusyStep to kLongestBusyStep; the wait gives up
// (SQLITE_BUSY) after about kBusyTimeoutMs in all.
constexpr std::chrono::microseconds kFirstBusyStep{20};
constexpr std::chrono::microseconds kLongestBusyStep{2'000};

std::chrono::microseconds busy_step(int attempt) {
  return std::min<std::chrono::microseconds>(kFirstBusyStep * (attempt + 1), kLongestBusyStep);
}

// The number of steps that add up to kBusyTimeoutMs.
int busy_attempts() {
  static const int attempts = [] {
    std::chrono::microseconds total{0};
    int n = 0;
    while (total < std::chrono::milliseconds(kBusyTimeoutMs)) total += busy_step(n++);
    return n;
  }();
  return attempts;
}

int wait_for_lock(void* /*unused*/, int attempt) {
  if (attempt >= busy_attempts()) return 0;
  std::this_thread::sleep_for(busy_step(attempt));
  return 1;
}

// Indexes the stores' hot queries need beyond the versioned schema. They are
// not steps of the ladder: the ladder is a stored format that other openers
// check row by row, while an index only changes how fast a query runs and is
// safe to add to any database at any version.
//
// Text recall walks an agent's memories in its ranking order and stops at
// its limit, so a turn's recall reads a handful of rows however many
// memories the agent has gathered, instead of sorting all of them.
constexpr std::string_view kWorkingIndexesSql =
    "CREATE INDEX IF NOT EXISTS idx_task_queue_claim ON task_queue(status, priority DESC, created_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_memories_recall ON memories(deleted, radur_id, confidence DESC, "
    "accessed_at DESC, access_count DESC)";

constexpr fs::perms kPrivateFileMode = fs::perms::owner_read | fs::perms::owner_write;

// The file and, when its name is valid UTF-8 and it has a parent, its "-wal"
// and "-shm" siblings.
std::vector<fs::path> db_files(const fs::path& path) {
  std::vector<fs::path> files;
  files.reserve(3);
  files.push_back(path);
  const fs::path parent = path.parent_path();
  const std::string name = path.filename().string();
  if (parent.empty() || name.empty() || !core::is_valid_utf8(name)) return files;
  for (const char* suffix : {"-wal", "-shm"}) files.emplace_back(parent / (name + suffix));
  return files;
}

}  // namespace

fs::path resolve_db_path(const DatabaseSettings& settings, const fs::path& data_dir) {
  if (settings.sqlite_path) return *settings.sqlite_path;
  return data_dir / kDatabaseFileName;
}

std::expected<void, core::FsError> create_private_db_file(const fs::path& path) {
  // O_EXCL: only a file this call creates gets the mode; O_NOFOLLOW refuses a
  // planted symbolic link. The process's umask can only narrow 0600.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  const int err = errno;
  if (err == EEXIST) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
      return std::unexpected(core::FsError("cannot create database file", path,
                                           std::make_error_code(std::errc::too_many_symbolic_link_levels),
                                           "a symbolic link is in the way"));
    }
    return {};
  }
  return std::unexpected(core::FsError("cannot create database file", path, {err, std::system_category()}));
}

std::expected<sqlite::Connection, sqlite::Error> open_db_connection(const fs::path& path) {
  auto connection = sqlite::Connection::open(path, {.read_only = false, .create = true, .uri = true, .no_mutex = true});
  if (!connection) return connection;
  // Connections open side by side: wait on a lock held by a sibling that is
  // itself opening, rather than fail the opening. The batch sets the same.
  sqlite3_busy_timeout(connection->handle(), kBusyTimeoutMs);
  if (auto tuned = connection->execute_batch(kConnectionPragmas); !tuned) return std::unexpected(std::move(tuned.error()));
  // After the batch: its busy_timeout would replace the handler.
  sqlite3_busy_handler(connection->handle(), wait_for_lock, nullptr);
  return connection;
}

void restrict_db_file_permissions(const fs::path& path) {
  for (const fs::path& file : db_files(path)) {
    std::error_code ec;
    fs::permissions(file, kPrivateFileMode, fs::perm_options::replace, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) continue;
    core::log::event(core::log::Level::Warn,
                     "failed to tighten SQLite file permissions to 0o600 — file may be world-readable until next boot",
                     {{"path", file}, {"error", ec.message()}});
  }
}

std::expected<std::shared_ptr<ConnectionPool>, CorvexaError> open_database(const fs::path& path,
                                                                            std::uint32_t pool_size,
                                                                            PoolOptions timing) {
  if (auto created = create_private_db_file(path); !created) return std::unexpected(CorvexaError::memory(created.error()));

  timing.max_size = pool_size;
  auto pool = ConnectionPool::build([path] { return open_db_connection(path); }, timing);
  if (!pool) return std::unexpected(CorvexaError::memory(std::move(pool.error())));
  {
    auto connection = (*pool)->get();
    if (!connection) return std::unexpected(CorvexaError::memory(std::move(connection.error())));
    if (auto climbed = migration::run_migrations(**connection); !climbed) {
      return std::unexpected(CorvexaError::memory(std::move(climbed.error())));
    }
    if (auto indexed = (*connection)->execute_batch(kWorkingIndexesSql); !indexed) {
      return std::unexpected(CorvexaError::memory(std::move(indexed.error())));
    }
  }
  restrict_db_file_permissions(path);
  return std::move(*pool);
}

CorvexaError memory_init_failed(const CorvexaError& error) {
  return CorvexaError::boot_failed("Memory init failed: " + error.display());
}

}  // namespace corvexa::memory
