#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/sqlite/connection.h"
#include "core/sqlite/error.h"
#include "core/sqlite/statement.h"
#include "memory/db/connection_pool.h"
#include "types/error.h"

// Small helpers every store of the substrate shares.
namespace corvexa::memory {

// A pooled connection, or the memory error carrying the pool's text.
std::expected<PooledConnection, types::CorvexaError> borrow(ConnectionPool& pool);

// The memory error of a failed SQLite call ("Memory error: " and SQLite's text).
inline types::CorvexaError memory_error(core::sqlite::Error error) {
  return types::CorvexaError::memory(std::move(error));
}

// Reads the columns of one row in turn and keeps the first failure, so that a
// row of many columns is read straight through and checked once.
class RowReader {
 public:
  explicit RowReader(const core::sqlite::Statement& stmt) : stmt_(stmt) {}

  // The value of column `col` as T; after a failure T's empty value.
  template <core::sqlite::ColumnValue T>
  T get(int col) {
    auto value = stmt_.get<T>(col);
    if (value) return std::move(*value);
    if (!error_) error_ = std::move(value.error());
    return T{};
  }

  // The first failure, if any.
  const std::optional<core::sqlite::Error>& error() const { return error_; }

 private:
  const core::sqlite::Statement& stmt_;
  std::optional<core::sqlite::Error> error_;
};

// A value bound to one numbered parameter of a built statement.
using Param = std::variant<std::int64_t, double, std::string>;

// A statement assembled from fixed clauses, each naming its own numbered
// parameter; outside values only ever travel as parameters. For queries whose
// conditions depend on what the caller asks.
class StatementBuilder {
 public:
  explicit StatementBuilder(std::string_view head) : sql_(head) {}

  // Appends `before`, the next parameter's placeholder ("?1", "?2", ...),
  // then `after`, and keeps `value` for that parameter.
  void clause(std::string_view before, Param value, std::string_view after = {});
  // Appends fixed SQL text.
  void text(std::string_view fixed) { sql_ += fixed; }
  // The number of the last parameter appended (0 before the first), for a
  // statement that binds one of them again for each use.
  int last_parameter() const { return static_cast<int>(params_.size()); }

  // Prepares the statement and binds every kept value.
  std::expected<core::sqlite::Statement, core::sqlite::Error> prepare(core::sqlite::Connection& c) const;

 private:
  std::string sql_;
  std::vector<Param> params_;
};

// A vector as stored: its 32-bit floats in order, 4 bytes each, little-endian,
// nothing else.
std::vector<std::uint8_t> embedding_to_bytes(std::span<const float> vector);

// The floats of a stored vector; a trailing partial group of bytes is ignored.
std::vector<float> embedding_from_bytes(std::span<const std::uint8_t> bytes);

}  // namespace corvexa::memory
