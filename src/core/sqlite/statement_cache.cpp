#include "core/sqlite/statement_cache.h"

#include <sqlite3.h>

namespace corvexa::core::sqlite {

sqlite3_stmt* StatementCache::take(std::string_view sql) {
  std::lock_guard lock(mutex_);
  auto it = idle_.find(sql);
  if (it == idle_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  idle_.erase(it);
  return stmt;
}

void StatementCache::give_back(std::string_view sql, sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  std::lock_guard lock(mutex_);
  if (!open_ || idle_.find(sql) != idle_.end()) {
    sqlite3_finalize(stmt);
    return;
  }
  // A reset ends the statement's read or write of the database, as a
  // finalize would; its result repeats the last step's error, already seen.
  (void)sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (idle_.size() >= kStatementCacheCapacity) {
    auto victim = idle_.begin();
    sqlite3_finalize(victim->second);
    idle_.erase(victim);
  }
  idle_.emplace(std::string(sql), stmt);
}

void StatementCache::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
}

std::size_t StatementCache::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace corvexa::core::sqlite
