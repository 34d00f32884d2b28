#pragma once

// The prepared statements a connection keeps between uses, keyed by their SQL
// text, so that a statement the program runs again and again is compiled once
// per connection rather than once per call.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3_stmt;

namespace corvexa::core::sqlite {

// Idle prepared statements of one connection. A statement is taken out while
// a caller holds it and put back (reset, bindings cleared) when the caller's
// Statement goes away; two callers preparing the same text at once get two
// statements, and the second one returned is finalized when the first is
// already back. Holds at most kStatementCacheCapacity idle statements.
//
// Threading: safe from any thread. A connection serves one thread at a time,
// but a Statement may be dropped after its connection went back to the pool
// and on to another borrower (SQLite's own locking allows that), so the idle
// set has its own lock. Shared (by reference counting) so that a Statement
// that outlives its connection finalizes its statement instead of returning it.
class StatementCache {
 public:
  static constexpr std::size_t kStatementCacheCapacity = 128;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { close(); }

  // The idle statement prepared from exactly `sql`, now owned by the caller;
  // null when there is none.
  sqlite3_stmt* take(std::string_view sql);

  // Takes back a statement prepared from `sql`: reset and kept when the cache
  // is open and has no idle statement for the text, else finalized. A full
  // cache drops one idle statement to make room.
  void give_back(std::string_view sql, sqlite3_stmt* stmt);

  // Finalizes every idle statement and keeps none from now on (the connection
  // is closing).
  void close();

  std::size_t idle_count() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  mutable std::mutex mutex_;
  bool open_ = true;                                                             // guarded by mutex_
  std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> idle_;  // guarded by mutex_
};

}  // namespace corvexa::core::sqlite
