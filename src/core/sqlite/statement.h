#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/sqlite/error.h"

struct sqlite3_stmt;

namespace corvexa::core::sqlite {

// A value bound as a BLOB: bytes that are not text. The bytes are copied when
// bound.
struct Blob {
  std::span<const std::uint8_t> bytes;
};

// The storage class of a column value in the current row.
enum class ColumnType { Integer, Real, Text, Blob, Null };

class Statement;
class StatementCache;

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// The types a column can be read as: integers (range-checked), bool, double,
// text, bytes, and std::optional of any of these (NULL reads as none).
template <class T>
concept ColumnValue = std::integral<T> || std::same_as<T, double> || std::same_as<T, std::string> ||
                      std::same_as<T, std::vector<std::uint8_t>> || detail::IsOptional<T>::value;

// One prepared SQL statement of a Connection. Outside values reach the SQL
// only as bound parameters. Owned by one thread at a time, like its
// connection, and must not outlive it. A statement lent by the connection's
// cache goes back to it, reset and with its bindings cleared, when this object
// goes away; any other is finalized.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // A statement prepared from `sql` that returns to `cache` when done.
  Statement(sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache, std::string sql)
      : stmt_(stmt), cache_(std::move(cache)), cache_key_(std::move(sql)) {}
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        cache_(std::move(other.cache_)),
        cache_key_(std::move(other.cache_key_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds a value to the parameter at `index` (1-based: ?1 is 1). Text and
  // blobs are copied. An index the statement does not have is an error.
  std::expected<void, Error> bind(int index, std::int64_t value);
  std::expected<void, Error> bind(int index, double value);
  std::expected<void, Error> bind(int index, std::string_view text);
  std::expected<void, Error> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  std::expected<void, Error> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  std::expected<void, Error> bind(int index, Blob blob);
  std::expected<void, Error> bind(int index, std::nullptr_t);
  std::expected<void, Error> bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  template <std::integral T>
    requires(!std::same_as<T, std::int64_t>)
  std::expected<void, Error> bind(int index, T value) {
    if constexpr (std::same_as<T, bool>) {
      return bind(index, std::int64_t{value ? 1 : 0});
    } else {
      if (!std::in_range<std::int64_t>(value)) return std::unexpected(out_of_range_error(index));
      return bind(index, static_cast<std::int64_t>(value));
    }
  }
  template <class T>
  std::expected<void, Error> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  std::expected<void, Error> bind_all(const Args&... args) {
    std::expected<void, Error> result;
    int index = 0;
    (void)((result = bind(++index, args), result.has_value()) && ...);
    return result;
  }

  // Runs the statement one step: true when a row is ready to read, false when
  // the statement is done.
  std::expected<bool, Error> step();

  // Runs the statement to its end, discarding any rows, and answers the number
  // of rows the last INSERT, UPDATE or DELETE changed.
  std::expected<std::int64_t, Error> run();

  // Makes the statement ready to run again and clears its bindings.
  void reset();

  // The number of the statement's parameters (its highest ?N).
  int parameter_count() const;
  int column_count() const;
  std::string_view column_name(int col) const;
  ColumnType column_type(int col) const;

  // The value of column `col` (0-based) of the current row as T. A stored
  // value of another type (NULL included, unless T is optional) or an integer
  // that does not fit T is refused with a datatype-mismatch error naming the
  // column. An INTEGER reads as double; nothing else converts.
  template <ColumnValue T>
  std::expected<T, Error> get(int col) const {
    if constexpr (detail::IsOptional<T>::value) {
      std::expected<T, Error> out(std::in_place);
      if (column_type(col) == ColumnType::Null) return out;
      auto inner = get<typename T::value_type>(col);
      if (!inner) return std::unexpected(std::move(inner.error()));
      out->emplace(std::move(*inner));
      return out;
    } else if constexpr (std::same_as<T, bool>) {
      auto v = read_int64(col);
      if (!v) return std::unexpected(std::move(v.error()));
      return *v != 0;
    } else if constexpr (std::integral<T>) {
      auto v = read_int64(col);
      if (!v) return std::unexpected(std::move(v.error()));
      if (!std::in_range<T>(*v)) return std::unexpected(integer_range_error(col, *v));
      return static_cast<T>(*v);
    } else if constexpr (std::same_as<T, double>) {
      return read_double(col);
    } else if constexpr (std::same_as<T, std::string>) {
      auto v = read_text(col);
      if (!v) return std::unexpected(std::move(v.error()));
      return std::string(*v);
    } else {
      auto v = read_blob(col);
      if (!v) return std::unexpected(std::move(v.error()));
      return std::vector<std::uint8_t>(v->begin(), v->end());
    }
  }

  // Views of a TEXT or BLOB value of the current row, valid until the next
  // step, reset or read of the same column as another type.
  std::expected<std::string_view, Error> read_text(int col) const;
  std::expected<std::span<const std::uint8_t>, Error> read_blob(int col) const;

  // The statement's SQL text as prepared.
  std::string_view sql() const;

 private:
  std::expected<std::int64_t, Error> read_int64(int col) const;
  std::expected<double, Error> read_double(int col) const;
  Error type_error(int col, std::string_view wanted) const;
  Error integer_range_error(int col, std::int64_t value) const;
  Error out_of_range_error(int index) const;
  Error last_error(int rc) const;
  // Finalizes the statement, or hands it back to the cache it came from.
  void release() noexcept;

  sqlite3_stmt* stmt_;
  std::shared_ptr<StatementCache> cache_;  // null for a statement of its own
  std::string cache_key_;                  // the SQL text it is cached under
};

}  // namespace corvexa::core::sqlite
