/*
 * Keeps passkey credentials in one table, borrowing a pooled connection anew for every store call.
 * Queries that return records go through select, which prepares and binds the statement and leaves
 * the reading to records_of and row_to_record; the writes and the count run a single statement
 * straight on the connection. A failure comes back as a PasskeyStoreError, of kind Pool when no
 * connection could be had and of kind Sqlite for what the database reports. The store has no state
 * besides the pool, so the outcome of concurrent logins rests on the conditional UPDATE in
 * compare_and_update_cred.
 */
#include "memory/passkey_store.h"

#include <chrono>

#include "core/metrics.h"
#include "core/sqlite/statement.h"
#include "memory/db/connection_pool.h"

namespace corvexa::memory {

namespace {

// The order here is shared by three places: the SELECT in select, the placeholders ?1 to ?6 in
// insert, and the column numbers 0 to 5 in row_to_record. A column added or moved here has to
// change in all of them.
constexpr std::string_view kColumns = "credential_id, user_name, cred, label, created_at, last_used_at";

PasskeyStoreError sqlite_error(const core::sqlite::Error& error) {
  return {PasskeyStoreError::Kind::Sqlite, error.display()};
}

// A pooled connection, counting a failed checkout under the operation's name.
std::expected<PooledConnection, PasskeyStoreError> connect(ConnectionPool& pool, std::string_view op) {
  auto c = pool.get();
  if (c) return std::move(*c);
  // Only a failed checkout is counted; errors of a statement that runs later reach the caller
  // without touching this counter.
  core::metrics::increment_counter("corvexa_memory_pool_get_failed_total", {{"store", "passkey"}, {"op", std::string(op)}});
  return std::unexpected(PasskeyStoreError{PasskeyStoreError::Kind::Pool, c.error().display()});
}

std::expected<PasskeyRecord, PasskeyStoreError> row_to_record(const core::sqlite::Statement& stmt) {
  PasskeyRecord out;
  auto id = stmt.get<std::string>(0);
  auto user = stmt.get<std::string>(1);
  auto cred = stmt.get<std::string>(2);
  // label and last_used_at are read as optionals because a record may lack them; the other four
  // columns must hold a value of their type or the row fails.
  auto label = stmt.get<std::optional<std::string>>(3);
  auto created = stmt.get<std::int64_t>(4);
  auto used = stmt.get<std::optional<std::int64_t>>(5);
  if (!id) return std::unexpected(sqlite_error(id.error()));
  if (!user) return std::unexpected(sqlite_error(user.error()));
  if (!cred) return std::unexpected(sqlite_error(cred.error()));
  if (!label) return std::unexpected(sqlite_error(label.error()));
  if (!created) return std::unexpected(sqlite_error(created.error()));
  if (!used) return std::unexpected(sqlite_error(used.error()));
  out.credential_id = std::move(*id);
  out.user_name = std::move(*user);
  out.cred = std::move(*cred);
  out.label = std::move(*label);
  out.created_at = *created;
  out.last_used_at = *used;
  return out;
}

// The records a prepared and bound query yields; the first row that does
// not read fails the whole call.
std::expected<std::vector<PasskeyRecord>, PasskeyStoreError> records_of(core::sqlite::Statement& stmt) {
  std::vector<PasskeyRecord> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(sqlite_error(row.error()));
    // A step that succeeds but yields no row marks the end, so a query without matches returns an
    // empty vector, not an error.
    if (!*row) return out;
    auto record = row_to_record(stmt);
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
}

// The `where` text becomes part of the SQL itself, so callers pass fixed literals and hand the
// values over in `args`, which are bound from ?1 on. The connection stays borrowed until
// records_of has read the last row.
template <class... Args>
std::expected<std::vector<PasskeyRecord>, PasskeyStoreError> select(ConnectionPool& pool, std::string_view op,
                                                                    std::string_view where, const Args&... args) {
  auto c = connect(pool, op);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare("SELECT " + std::string(kColumns) + " FROM webauthn_credentials " + std::string(where));
  if (!stmt) return std::unexpected(sqlite_error(stmt.error()));
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(sqlite_error(bound.error()));
  return records_of(*stmt);
}

}  // namespace

std::string PasskeyStoreError::display() const {
  return (kind == Kind::Pool ? "pool: " : "sqlite: ") + message;
}

PasskeyRecord new_record(std::string credential_id, std::string user_name, std::string cred,
                         std::optional<std::string> label) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // The values follow the field order of PasskeyRecord. The first three are all strings, so
  // swapping two of them would still compile.
  return {std::move(credential_id), std::move(user_name), std::move(cred), std::move(label),
          seconds < 0 ? 0 : static_cast<std::int64_t>(seconds), std::nullopt};
}

std::expected<void, PasskeyStoreError> SqlitePasskeyStore::insert(const PasskeyRecord& record) {
  auto c = connect(*pool_, "insert");
  if (!c) return std::unexpected(std::move(c.error()));
  // A plain INSERT, so a record cannot silently replace the credential already stored under its
  // id.
  auto done = (*c)->execute("INSERT INTO webauthn_credentials (" + std::string(kColumns) +
                                ") VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            record.credential_id, record.user_name, record.cred, record.label, record.created_at,
                            record.last_used_at);
  if (!done) return std::unexpected(sqlite_error(done.error()));
  return {};
}

std::expected<std::vector<PasskeyRecord>, PasskeyStoreError> SqlitePasskeyStore::list_for_user(
    std::string_view user_name) {
  // created_at has whole seconds, so two credentials registered within the same second come in no
  // defined order.
  return select(*pool_, "list_for_user", "WHERE user_name = ?1 ORDER BY created_at ASC", user_name);
}

std::expected<std::optional<PasskeyRecord>, PasskeyStoreError> SqlitePasskeyStore::get(
    std::string_view credential_id) {
  auto rows = select(*pool_, "get", "WHERE credential_id = ?1 LIMIT 1", credential_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // An unknown id is a success holding an empty optional, which lets the caller tell it from a
  // failed query.
  if (rows->empty()) return std::optional<PasskeyRecord>();
  return std::optional<PasskeyRecord>(std::move(rows->front()));
}

std::expected<bool, PasskeyStoreError> SqlitePasskeyStore::compare_and_update_cred(std::string_view credential_id,
                                                                                   std::string_view expected,
                                                                                   std::string_view next,
                                                                                   std::int64_t used_at) {
  auto c = connect(*pool_, "compare_and_update_cred");
  if (!c) return std::unexpected(std::move(c.error()));
  // One statement: the comparison and the write cannot be split by another
  // login's write.
  auto changed = (*c)->execute(
      "UPDATE webauthn_credentials SET cred = ?1, last_used_at = ?2 WHERE credential_id = ?3 AND cred = ?4", next,
      used_at, credential_id, expected);
  if (!changed) return std::unexpected(sqlite_error(changed.error()));
  // The count of changed rows tells who won. Say two logins both read state A: the first finds A,
  // writes B and changes 1 row, so it gets true; the second still asks for A, matches 0 rows and
  // gets false.
  return *changed == 1;
}

std::expected<bool, PasskeyStoreError> SqlitePasskeyStore::remove(std::string_view credential_id,
                                                                  std::string_view user_name) {
  // The metric label for this operation is "delete", not the method's name.
  auto c = connect(*pool_, "delete");
  if (!c) return std::unexpected(std::move(c.error()));
  auto changed = (*c)->execute("DELETE FROM webauthn_credentials WHERE credential_id = ?1 AND user_name = ?2",
                               credential_id, user_name);
  if (!changed) return std::unexpected(sqlite_error(changed.error()));
  return *changed > 0;
}

std::expected<std::uint64_t, PasskeyStoreError> SqlitePasskeyStore::count_for_user(std::string_view user_name) {
  auto c = connect(*pool_, "count_for_user");
  if (!c) return std::unexpected(std::move(c.error()));
  auto count = (*c)->query_row<std::int64_t>("SELECT COUNT(*) FROM webauthn_credentials WHERE user_name = ?1",
                                             user_name);
  if (!count) return std::unexpected(sqlite_error(count.error()));
  // Guards the conversion to unsigned, where a count of -1 would turn into the largest 64-bit
  // value.
  return *count < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(*count);
}

}  // namespace corvexa::memory
