#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/sqlite/error.h"
#include "core/sqlite/statement.h"

struct sqlite3;

namespace corvexa::core::sqlite {

class StatementCache;

// How a database file is opened.
struct OpenOptions {
  bool read_only = false;  // otherwise read-write
  bool create = true;      // create the file when it does not exist (read-write only)
  bool uri = false;        // take "file:" URIs as such
  bool no_mutex = false;   // no locking inside SQLite: one thread at a time per connection
};

// One open SQLite connection (the database handle), closed when the object
// goes away. Not safe for concurrent use: one thread at a time, which is what
// a connection pool guarantees by lending each connection to one borrower.
//
// SQL text passed here is fixed text of the program; outside values reach it
// only as bound parameters (see Statement::bind). Statements prepared here are
// kept per connection by their text and lent again on the next prepare of
// the same text (see StatementCache).
class Connection {
 public:
  // Opens the database at `path`. On failure the error is SQLite's, such as
  // "unable to open database file".
  static std::expected<Connection, Error> open(const std::filesystem::path& path, const OpenOptions& options = {});
  // A private in-memory database.
  static std::expected<Connection, Error> open_in_memory();

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a text of zero or more statements one after another, stepping each to
  // its end and discarding rows, until the end or the first error. Statements
  // before a failing one keep their effect.
  std::expected<void, Error> execute_batch(std::string_view sql);

  // Prepares exactly one statement; text after it other than blanks and
  // comments is refused. An idle statement of the same text from an earlier
  // call is lent instead of compiling it again.
  std::expected<Statement, Error> prepare(std::string_view sql);

  // Idle statements kept for reuse now (for tests and diagnostics).
  std::size_t cached_statement_count() const;

  // Prepares one statement, binds `args` to ?1, ?2, ..., runs it to its end and
  // answers the number of rows it changed.
  template <class... Args>
  std::expected<std::int64_t, Error> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(std::move(bound.error()));
    return stmt->run();
  }

  // The first column of the first row as T, or none when there is no row.
  template <ColumnValue T, class... Args>
  std::expected<std::optional<T>, Error> query_optional(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(std::move(bound.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<T>();
    auto value = stmt->get<T>(0);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }

  // The first column of the first row as T; no row is an error whose message
  // is "query returned no rows".
  template <ColumnValue T, class... Args>
  std::expected<T, Error> query_row(std::string_view sql, const Args&... args) {
    auto value = query_optional<T>(sql, args...);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::unexpected(no_rows_error());
    return std::move(**value);
  }

  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True outside any explicit transaction.
  bool autocommit() const;
  // The file name of the main database, empty for an in-memory one.
  std::string_view file_name() const;

  // The error of a query that needed a row and found none: "query returned no
  // rows".
  static Error no_rows_error();

  // The raw handle, for calls this wrapper does not cover.
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  // Finalizes the kept statements and closes the handle.
  void close() noexcept;

  sqlite3* db_;
  std::shared_ptr<StatementCache> statements_;
};

}  // namespace corvexa::core::sqlite
