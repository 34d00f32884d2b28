/*
 * Opens SQLite databases and turns SQL text into Statement objects, reporting failures as Error
 * values. A prepare first asks the connection's StatementCache for an idle statement of the same
 * text and compiles on a miss; the Statement shares ownership of that cache and goes back to it on
 * release. A batch bypasses the cache and finalizes its statements as it goes. Closing shuts the
 * cache before the handle, so a statement still lent out at that moment is finalized on its
 * return.
 */
#include "core/sqlite/connection.h"

#include <sqlite3.h>

#include <string>

#include "core/sqlite/statement_cache.h"

namespace corvexa::core::sqlite {

namespace {

// True when `tail` holds nothing but blanks and SQL comments.
bool only_blanks_and_comments(std::string_view tail) {
  std::size_t i = 0;
  // A semicolon counts as blank, so the tail " ; -- done" passes, while " ; SELECT 2" stops at the
  // S and fails.
  while (i < tail.size()) {
    const char c = tail[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
      ++i;
    } else if (tail.substr(i, 2) == "--") {
      const auto end = tail.find('\n', i);
      i = end == std::string_view::npos ? tail.size() : end + 1;
    } else if (tail.substr(i, 2) == "/*") {
      const auto end = tail.find("*/", i + 2);
      i = end == std::string_view::npos ? tail.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// Process-wide settings, made once before SQLite initialises itself. Memory
// statistics are off: they take one global mutex per allocation, which
// serialises connections that work side by side (parsing the schema on
// opening, above all), and nothing here reads them.
void configure_library_once() {
  // The static initialiser runs the lambda once, even when several threads open their first
  // connection together.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

std::expected<Connection, Error> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  configure_library_once();
  int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // SQLite takes the create flag only together with read-write, so a read-only open drops it.
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  const std::string name = path.string();
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle, and that handle holds the message, so the error is
    // read before the close.
    Error error = Error::from_connection(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  // From here on result codes carry the extended detail; Error::from_connection masks them back to
  // the primary code.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

std::expected<Connection, Error> Connection::open_in_memory() { return open(":memory:"); }

Connection::Connection(sqlite3* db) : db_(db), statements_(std::make_shared<StatementCache>()) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, or it would leak; the exchange then leaves the
    // source null, with nothing to close.
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  // Kept statements first: a handle with live statements closes only when
  // the last of them is finalized.
  if (statements_) statements_->close();
  // A null handle, as a move leaves behind, is a no-op here.
  sqlite3_close_v2(db_);
}

std::size_t Connection::cached_statement_count() const { return statements_ ? statements_->idle_count() : 0; }

std::expected<void, Error> Connection::execute_batch(std::string_view sql) {
  while (!sql.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(Error::from_connection(db_, rc));
    // The tail points just past the statement compiled, so "A; B" leaves " B" for the next pass.
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (raw == nullptr) continue;  // blanks or a comment
    // Without a cache the statement is finalized at the end of this pass, before the next one is
    // compiled.
    Statement stmt(raw);
    if (auto done = stmt.run(); !done) return std::unexpected(std::move(done.error()));
  }
  return {};
}

std::expected<Statement, Error> Connection::prepare(std::string_view sql) {
  // A kept statement passed the single-statement check below when it was first compiled, so it
  // needs no second one.
  if (sqlite3_stmt* kept = statements_->take(sql)) return Statement(kept, statements_, std::string(sql));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                                    &tail);
  if (rc != SQLITE_OK) return std::unexpected(Error::from_connection(db_, rc));
  if (raw == nullptr) return std::unexpected(Error(SQLITE_MISUSE, SQLITE_MISUSE, "no SQL statement to prepare"));
  if (!only_blanks_and_comments(sql.substr(static_cast<std::size_t>(tail - sql.data())))) {
    // No Statement owns the raw pointer yet, so it has to be finalized by hand.
    sqlite3_finalize(raw);
    return std::unexpected(Error(SQLITE_MISUSE, SQLITE_MISUSE, "more than one SQL statement in one prepare"));
  }
  return Statement(raw, statements_, std::string(sql));
}

Error Connection::no_rows_error() { return Error(SQLITE_NOTFOUND, SQLITE_NOTFOUND, "query returned no rows"); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::string_view Connection::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name != nullptr ? std::string_view(name) : std::string_view();
}

}  // namespace corvexa::core::sqlite
