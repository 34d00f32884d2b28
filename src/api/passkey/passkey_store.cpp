/*
 * Keeps passkey records in the SQLite table webauthn_credentials: insert, list, look up, update,
 * delete and count. Every operation checks a connection out of the pool for its own duration, runs
 * one statement and turns a failure into a PasskeyStoreError of kind Pool or Sqlite. The
 * credential text is stored and compared as an opaque string, never parsed here. No transaction
 * spans two calls, so a caller that reads a credential and writes it back relies on the
 * compare-and-update to notice a change in between.
 */
#include "api/passkey/passkey_store.h"

#include <chrono>

#include "core/metrics.h"
#include "core/sqlite/statement.h"
#include "memory/db/connection_pool.h"

namespace corvexa::api {

namespace {

// The column order is a contract with row_to_record, which reads by index. The trailing space
// matters, since callers append their WHERE clause directly.
constexpr std::string_view kColumns =
    "SELECT credential_id, user_name, cred, label, created_at, last_used_at FROM webauthn_credentials ";

PasskeyStoreError sqlite_error(const core::sqlite::Error& error) {
  return {PasskeyStoreError::Kind::Sqlite, error.display()};
}

// A pooled connection, or the pool error (counted once per failed checkout).
std::expected<memory::PooledConnection, PasskeyStoreError> connection(const std::shared_ptr<memory::ConnectionPool>& pool,
                                                                      std::string_view op) {
  // This text survives only when the pool pointer is null; a failed checkout replaces it with the
  // pool's own error. Both cases reach the counter below.
  std::string why = "no database is open";
  if (pool) {
    auto c = pool->get();
    if (c) return std::move(*c);
    why = c.error().display();
  }
  core::metrics::increment_counter("corvexa_memory_pool_get_failed_total", {{"store", "passkey"}, {"op", std::string(op)}});
  return std::unexpected(PasskeyStoreError{PasskeyStoreError::Kind::Pool, std::move(why)});
}

// Reads the current row, so step() must have just reported one. Label and last use are read as
// optionals because they may be NULL; a failed read of any column rejects the whole record.
std::expected<PasskeyRecord, PasskeyStoreError> row_to_record(const core::sqlite::Statement& stmt) {
  auto id = stmt.get<std::string>(0);
  auto user = stmt.get<std::string>(1);
  auto cred = stmt.get<std::string>(2);
  auto label = stmt.get<std::optional<std::string>>(3);
  auto created = stmt.get<std::int64_t>(4);
  auto used = stmt.get<std::optional<std::int64_t>>(5);
  if (!id) return std::unexpected(sqlite_error(id.error()));
  if (!user) return std::unexpected(sqlite_error(user.error()));
  if (!cred) return std::unexpected(sqlite_error(cred.error()));
  if (!label) return std::unexpected(sqlite_error(label.error()));
  if (!created) return std::unexpected(sqlite_error(created.error()));
  if (!used) return std::unexpected(sqlite_error(used.error()));
  return PasskeyRecord{std::move(*id), std::move(*user), std::move(*cred), std::move(*label), *created, *used};
}

}  // namespace

std::string PasskeyStoreError::display() const {
  return (kind == Kind::Pool ? "pool: " : "sqlite: ") + message;
}

PasskeyRecord new_record(std::string credential_id, std::string user_name, std::string cred,
                         std::optional<std::string> label) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before 1970 gives a negative count, which is stored as 0. Fractions are
  // dropped: 12.9 s becomes 12.
  const std::int64_t now = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  return PasskeyRecord{std::move(credential_id), std::move(user_name), std::move(cred), std::move(label), now,
                       std::nullopt};
}

// There is no upsert clause; a row SQLite refuses comes back as a Sqlite error.
std::expected<void, PasskeyStoreError> SqlitePasskeyStore::insert(const PasskeyRecord& record) {
  auto c = connection(pool_, "insert");
  if (!c) return std::unexpected(std::move(c.error()));
  auto done = (*c)->execute(
      "INSERT INTO webauthn_credentials (credential_id, user_name, cred, label, created_at, last_used_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      record.credential_id, record.user_name, record.cred, record.label, record.created_at, record.last_used_at);
  if (!done) return std::unexpected(sqlite_error(done.error()));
  return {};
}

// Oldest first. Times are whole seconds, so passkeys created within the same second have no
// defined order between them. One unreadable row fails the entire list instead of being skipped.
std::expected<std::vector<PasskeyRecord>, PasskeyStoreError> SqlitePasskeyStore::list_for_user(std::string_view user) {
  auto c = connection(pool_, "list_for_user");
  if (!c) return std::unexpected(std::move(c.error()));
  // Declared after the connection, so the statement is destroyed first, while the connection is
  // still held.
  auto stmt = (*c)->prepare(std::string(kColumns) + "WHERE user_name = ?1 ORDER BY created_at ASC");
  if (!stmt) return std::unexpected(sqlite_error(stmt.error()));
  if (auto bound = stmt->bind(1, user); !bound) return std::unexpected(sqlite_error(bound.error()));
  std::vector<PasskeyRecord> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sqlite_error(row.error()));
    // A successful step without a row marks the end of the results.
    if (!*row) break;
    auto record = row_to_record(*stmt);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

std::expected<std::optional<PasskeyRecord>, PasskeyStoreError> SqlitePasskeyStore::get(std::string_view credential_id) {
  auto c = connection(pool_, "get");
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(std::string(kColumns) + "WHERE credential_id = ?1");
  if (!stmt) return std::unexpected(sqlite_error(stmt.error()));
  if (auto bound = stmt->bind(1, credential_id); !bound) return std::unexpected(sqlite_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(sqlite_error(row.error()));
  // An unknown id is a success holding an empty optional, which callers must tell apart from an
  // error.
  if (!*row) return std::optional<PasskeyRecord>();
  auto record = row_to_record(*stmt);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::optional<PasskeyRecord>(std::move(*record));
}

// Optimistic update: the row changes only if its text still equals expected_cred. If two sign-ins
// both read A and the first writes B, the second matches no row and gets false, so B is not
// overwritten. A deleted credential also gives false.
std::expected<bool, PasskeyStoreError> SqlitePasskeyStore::compare_and_update_cred(std::string_view credential_id,
                                                                                   std::string_view expected_cred,
                                                                                   std::string_view new_cred,
                                                                                   std::int64_t used_at) {
  auto c = connection(pool_, "compare_and_update_cred");
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = (*c)->execute(
      "UPDATE webauthn_credentials SET cred = ?2, last_used_at = ?3 WHERE credential_id = ?1 AND cred = ?4",
      credential_id, new_cred, used_at, expected_cred);
  if (!changed) return std::unexpected(sqlite_error(changed.error()));
  return *changed == 1;
}

// The user is part of the condition, so an id owned by someone else deletes nothing and returns
// false, just like an unknown id.
std::expected<bool, PasskeyStoreError> SqlitePasskeyStore::delete_credential(std::string_view credential_id,
                                                                             std::string_view user) {
  auto c = connection(pool_, "delete");
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed =
      (*c)->execute("DELETE FROM webauthn_credentials WHERE credential_id = ?1 AND user_name = ?2", credential_id, user);
  if (!changed) return std::unexpected(sqlite_error(changed.error()));
  return *changed > 0;
}

std::expected<std::uint64_t, PasskeyStoreError> SqlitePasskeyStore::count_for_user(std::string_view user) {
  auto c = connection(pool_, "count_for_user");
  if (!c) return std::unexpected(std::move(c.error()));
  auto count = (*c)->query_optional<std::int64_t>("SELECT COUNT(*) FROM webauthn_credentials WHERE user_name = ?1", user);
  if (!count) return std::unexpected(sqlite_error(count.error()));
  // Clamped before the cast, because a negative value would wrap to a huge unsigned count.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, count->value_or(0)));
}

}  // namespace corvexa::api
