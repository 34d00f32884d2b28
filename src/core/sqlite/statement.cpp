/*
 * Binds parameters, steps a compiled statement and reads the columns of its current row, turning
 * failed bind and step calls into Error values with the connection's message. The order is bind,
 * step until a row is reported, then read; binding again after a step needs a reset first. The
 * readers check the stored type before they fetch, because SQLite's column functions would
 * otherwise convert the value silently. On release the handle returns to the StatementCache that
 * lent it, or is finalized.
 */
#include "core/sqlite/statement.h"

#include <sqlite3.h>

#include <fmt/core.h>

#include "core/sqlite/statement_cache.h"

namespace corvexa::core::sqlite {

namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // This must come before the members are overwritten, since the old statement goes back to its
    // own cache under its own key.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
    cache_key_ = std::move(other.cache_key_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  // Clearing the member first makes a second release harmless, and a moved-from object ends in a
  // finalize of null, which does nothing.
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  if (cache_ && stmt != nullptr) {
    cache_->give_back(cache_key_, stmt);
  } else {
    sqlite3_finalize(stmt);
  }
  // Shared ownership keeps the cache alive until this point, even when the Connection has already
  // gone.
  cache_.reset();
}

// The message belongs to the connection, so it has to be read before another call on it replaces
// the text.
Error Statement::last_error(int rc) const { return Error::from_connection(sqlite3_db_handle(stmt_), rc); }

Error Statement::out_of_range_error(int index) const {
  // An unsigned 9223372036854775808, one above the largest signed value, ends here before SQLite
  // sees it.
  return Error(SQLITE_RANGE, SQLITE_RANGE,
               fmt::format("integer bound to parameter {} is out of the 64-bit signed range", index));
}

Error Statement::type_error(int col, std::string_view wanted) const {
  return Error(SQLITE_MISMATCH, SQLITE_MISMATCH,
               fmt::format("invalid column type {} at index {} ({}), expected {}",
                           type_name(sqlite3_column_type(stmt_, col)), col, column_name(col), wanted));
}

Error Statement::integer_range_error(int col, std::int64_t value) const {
  return Error(SQLITE_MISMATCH, SQLITE_MISMATCH,
               fmt::format("integer {} is out of range at index {} ({})", value, col, column_name(col)));
}

std::expected<void, Error> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<void, Error> Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<void, Error> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the bytes within the call, so a temporary may be bound and
  // gone before the step.
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<void, Error> Statement::bind(int index, Blob blob) {
  // A zero-length blob must still be a BLOB, not NULL: SQLite binds NULL for a
  // null data pointer, so hand it a valid one.
  static constexpr std::uint8_t kEmpty = 0;
  const void* data = blob.bytes.empty() ? &kEmpty : blob.bytes.data();
  const int rc = sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<void, Error> Statement::bind(int index, std::nullptr_t) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<bool, Error> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(rc));
}

std::expected<std::int64_t, Error> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
  }
  // The count is the connection's, not this statement's: after a SELECT or CREATE TABLE it still
  // shows the previous INSERT, UPDATE or DELETE.
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Bindings survive a reset, so without this a parameter left unbound in the next run would keep
  // its old value.
  sqlite3_clear_bindings(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int col) const {
  // SQLite answers null for a column out of range or when memory runs out; both become an empty
  // name.
  const char* name = sqlite3_column_name(stmt_, col);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::expected<std::int64_t, Error> Statement::read_int64(int col) const {
  // Without the check sqlite3_column_int64 would read NULL as 0 and the text "12ab" as 12.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::unexpected(type_error(col, "INTEGER"));
  return sqlite3_column_int64(stmt_, col);
}

std::expected<double, Error> Statement::read_double(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(col, "REAL"));
  return sqlite3_column_double(stmt_, col);
}

std::expected<std::string_view, Error> Statement::read_text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::unexpected(type_error(col, "TEXT"));
  // The text is fetched before its size, because fetching may convert it to UTF-8 and the byte
  // count must be of that form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int size = sqlite3_column_bytes(stmt_, col);
  return std::string_view(text != nullptr ? text : "", static_cast<std::size_t>(size));
}

std::expected<std::span<const std::uint8_t>, Error> Statement::read_blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return std::unexpected(type_error(col, "BLOB"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int size = sqlite3_column_bytes(stmt_, col);
  // SQLite gives a null pointer for a zero-length blob, which is a valid empty value; a NULL
  // column was refused above.
  if (data == nullptr) return std::span<const std::uint8_t>();
  return std::span(data, static_cast<std::size_t>(size));
}

std::string_view Statement::sql() const {
  // The text belongs to the statement, so the view must not be used after the statement is
  // finalized.
  const char* text = sqlite3_sql(stmt_);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

}  // namespace corvexa::core::sqlite
