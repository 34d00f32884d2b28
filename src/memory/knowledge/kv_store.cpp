/*
 * Keeps JSON values per agent and key in the `kv_store` table, each with a version counter. Every
 * value write runs through `modify`, which reads, changes and writes inside one transaction; `set`
 * is that path with a change that ignores the old value. Reads and deletes are single statements
 * on a borrowed connection. Values are written as BLOBs but read from either BLOB or TEXT, and all
 * key listings share one reading loop.
 */
#include "memory/knowledge/kv_store.h"

#include <cstdint>
#include <limits>

#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/store_support.h"

namespace corvexa::memory {

namespace sqlite = core::sqlite;
using types::CorvexaError;

namespace {

constexpr std::string_view kGetSql = "SELECT value FROM kv_store WHERE radur_id = ?1 AND key = ?2";
constexpr std::string_view kExistsSql = "SELECT 1 FROM kv_store WHERE radur_id = ?1 AND key = ?2";
// A new key starts at version 1 and each later write adds 1, even if the value is the same, so
// three writes leave version 3. Deleting the row loses the count, and a key written again starts
// over at 1.
constexpr std::string_view kUpsertSql =
    "INSERT INTO kv_store (radur_id, key, value, version, updated_at) VALUES (?1, ?2, ?3, 1, ?4)\n"
    "             ON CONFLICT(radur_id, key) DO UPDATE SET value = ?3, version = version + 1, updated_at = ?4";
constexpr std::string_view kDeleteSql = "DELETE FROM kv_store WHERE radur_id = ?1 AND key = ?2";
constexpr std::string_view kPairsSql = "SELECT key, value FROM kv_store WHERE radur_id = ?1 ORDER BY key";
constexpr std::string_view kKeysSql = "SELECT key FROM kv_store WHERE radur_id = ?1 ORDER BY key";
// A prefix p is the key range [p, p + U+10FFFF): matched by bytes on the
// primary key, never as a LIKE pattern, so its "%" and "_" stay literal and
// the read walks the index. The second range is left out; an empty one
// (both ends "") leaves out nothing.
constexpr std::string_view kPrefixSql =
    "SELECT key FROM kv_store WHERE radur_id = ?1 AND key >= ?2 AND key < ?3 AND NOT (key >= ?4 AND key < ?5) "
    "ORDER BY key LIMIT ?6";

// U+10FFFF in UTF-8: above every character a key can hold.
constexpr std::string_view kLastCharacter = "\xF4\x8F\xBF\xBF";

// The exclusive upper end of a prefix's key range. For "user:" the range holds "user:1" and
// "user:" itself, but not "user;", whose last byte sorts above the colon.
std::string range_end(std::string_view prefix) {
  std::string end(prefix);
  end += kLastCharacter;
  return end;
}

// Expects a statement already bound, with the key as its first column. No rows give an empty list;
// a failing row discards the keys read before it.
std::expected<std::vector<std::string>, CorvexaError> key_column(sqlite::Statement& stmt) {
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return out;
    auto key = stmt.get<std::string>(0);
    if (!key) return std::unexpected(memory_error(std::move(key.error())));
    out.push_back(std::move(*key));
  }
}

// The JSON text of column `column`, whether a writer stored it as a BLOB or
// as TEXT.
std::expected<std::string, CorvexaError> value_text(sqlite::Statement& stmt, int column) {
  // The type is tested first because the two storage classes have separate read calls. Whatever is
  // not TEXT goes to the BLOB read, whose failure is passed on.
  if (stmt.column_type(column) == sqlite::ColumnType::Text) {
    auto read = stmt.read_text(column);
    if (!read) return std::unexpected(memory_error(std::move(read.error())));
    return std::string(*read);
  }
  auto read = stmt.read_blob(column);
  if (!read) return std::unexpected(memory_error(std::move(read.error())));
  return std::string(reinterpret_cast<const char*>(read->data()), read->size());
}

// An empty optional means that the key has no row; a stored JSON null comes back as a present
// value. Callers must keep the two apart. Text that does not parse is a serialization error here,
// unlike in `pairs`, which skips such rows.
std::expected<std::optional<Json>, CorvexaError> read_value(sqlite::Connection& conn, const std::string& id,
                                                            std::string_view key) {
  auto stmt = conn.prepare(kGetSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id, key); !bound) return std::unexpected(memory_error(std::move(bound.error())));
  auto row = stmt->step();
  if (!row) return std::unexpected(memory_error(std::move(row.error())));
  if (!*row) return std::optional<Json>();
  auto text = value_text(*stmt, 0);
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = core::serde::parse_json_value(*text);
  if (!value) return std::unexpected(CorvexaError::serialization(std::move(value.error())));
  return std::optional<Json>(std::move(*value));
}

// The upsert of one checked value inside the caller's transaction; whether
// the key was new.
std::expected<KvWrite, CorvexaError> write_value(sqlite::Connection& conn, const std::string& id,
                                                 std::string_view key, const Json& value) {
  // The size that counts is that of the serialized text in bytes, so it is known only after the
  // dump. An oversized value is refused before any SQL of this function runs.
  const std::string text = dump_json(value);
  if (auto ok = check_value_size(key, text.size()); !ok) return std::unexpected(std::move(ok.error()));
  // The upsert does not tell an insert from an update, so existence is looked up first. The answer
  // still holds at the write only because the caller's transaction keeps other writers out.
  auto existed = conn.query_optional<std::int64_t>(kExistsSql, id, key);
  if (!existed) return std::unexpected(memory_error(std::move(existed.error())));
  // The blob points into `text` without owning it, so `text` must outlive the write.
  const sqlite::Blob bytes{{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}};
  auto written = conn.execute(kUpsertSql, id, key, bytes, core::format_rfc3339_offset(core::now_utc()));
  if (!written) return std::unexpected(memory_error(std::move(written.error())));
  return existed->has_value() ? KvWrite::Updated : KvWrite::Created;
}

}  // namespace

// The limit is inclusive: a value of exactly kKvValueMaxBytes passes and one byte more is refused.
// The message names the key and both sizes, so the caller can tell which value to shorten.
std::expected<void, CorvexaError> check_value_size(std::string_view key, std::size_t bytes) {
  if (bytes <= kKvValueMaxBytes) return {};
  return std::unexpected(CorvexaError::invalid_input("memory value for key '" + std::string(key) + "' is " +
                                                     std::to_string(bytes) + " bytes, exceeds the " +
                                                     std::to_string(kKvValueMaxBytes) + "-byte limit"));
}

std::expected<std::optional<Json>, CorvexaError> KvStore::get(const types::RadurId& radur,
                                                              std::string_view key) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  return read_value(**c, radur.to_string(), key);
}

// The change ignores the value it is handed, but `modify` still reads and parses the present one
// first. The lambda holds `value` by reference, which is enough because it is called before
// `modify` returns.
std::expected<KvWrite, CorvexaError> KvStore::set(const types::RadurId& radur, std::string_view key,
                                                  const Json& value) const {
  return modify(radur, key, [&value](const std::optional<Json>&) -> std::expected<Json, CorvexaError> {
    return value;
  });
}

// `change` gets the present value, or an empty optional for a new key, and returns the one to
// store. It runs while the transaction is open and a connection is borrowed, so it should be quick
// and not call back into this store. An error it returns ends the call before anything is written.
std::expected<KvWrite, CorvexaError> KvStore::modify(const types::RadurId& radur, std::string_view key,
                                                     const KvChange& change) const {
  const std::string id = radur.to_string();
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  // Immediate takes SQLite's write lock before the read. With a deferred transaction two callers
  // could read the same value, and one would then fail on upgrading its lock instead of waiting
  // its turn.
  auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(memory_error(std::move(tx.error())));
  auto current = read_value(**c, id, key);
  if (!current) return std::unexpected(std::move(current.error()));
  auto next = change(std::move(*current));
  if (!next) return std::unexpected(std::move(next.error()));
  auto written = write_value(**c, id, key, *next);
  if (!written) return std::unexpected(std::move(written.error()));
  // The outcome is reported only after the commit, so Created or Updated always stands for a
  // stored value.
  if (auto committed = tx->commit(); !committed) return std::unexpected(memory_error(std::move(committed.error())));
  return *written;
}

// The number of deleted rows is not looked at, so removing an absent key succeeds and the call can
// be repeated.
std::expected<void, CorvexaError> KvStore::remove(const types::RadurId& radur, std::string_view key) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto removed = (*c)->execute(kDeleteSql, radur.to_string(), key);
  if (!removed) return std::unexpected(memory_error(std::move(removed.error())));
  return {};
}

// Rows come in key order. A value that does not parse is logged and left out, so the list can be
// shorter than that of `keys`; an SQL or column read failure still fails the whole call.
std::expected<std::vector<KvPair>, CorvexaError> KvStore::pairs(const types::RadurId& radur) const {
  const std::string id = radur.to_string();
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(kPairsSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(id); !bound) return std::unexpected(memory_error(std::move(bound.error())));
  std::vector<KvPair> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(memory_error(std::move(row.error())));
    if (!*row) return out;
    auto key = stmt->get<std::string>(0);
    if (!key) return std::unexpected(memory_error(std::move(key.error())));
    auto text = value_text(*stmt, 1);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = core::serde::parse_json_value(*text);
    if (!value) {
      // One damaged row must not hide the agent's other pairs.
      core::log::event(core::log::Level::Error, "corrupt JSON blob in kv_store; skipping row in list_kv",
                       {{"radur_id", id}, {"key", *key}, {"table", "kv_store"}, {"column", "value"},
                        {"error", value.error()}});
      continue;
    }
    out.push_back(KvPair{std::move(*key), std::move(*value)});
  }
}

// Values are not read, so a key whose value is damaged is listed too and can be found and removed.
std::expected<std::vector<std::string>, CorvexaError> KvStore::keys(const types::RadurId& radur) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(kKeysSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  if (auto bound = stmt->bind_all(radur.to_string()); !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  return key_column(*stmt);
}

// With the prefix "a:" and "a:tmp" excluded, "a:1" is listed while "a:tmp" and "a:tmp2" are not.
// An empty prefix covers the agent's keys from the start. The limit applies after the exclusion,
// so excluded keys do not use it up.
std::expected<std::vector<std::string>, CorvexaError> KvStore::keys_with_prefix(
    const types::RadurId& radur, std::string_view prefix, std::size_t limit,
    std::optional<std::string_view> excluded) const {
  auto c = borrow(*pool_);
  if (!c) return std::unexpected(std::move(c.error()));
  auto stmt = (*c)->prepare(kPrefixSql);
  if (!stmt) return std::unexpected(memory_error(std::move(stmt.error())));
  // SQLite counts in signed 64 bits and takes a negative LIMIT as none. The cap keeps a huge
  // `limit` positive instead of letting the cast wrap it; 0 stays 0 and lists nothing.
  const auto capped = static_cast<std::int64_t>(
      std::min<std::size_t>(limit, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
  const std::string excluded_from(excluded.value_or(""));
  // No exclusion leaves both ends empty, and no key is below "". An exclusion that is present but
  // empty differs: its range runs from "" to the last character and leaves out the keys the prefix
  // would have found.
  const std::string excluded_to = excluded ? range_end(*excluded) : std::string();
  if (auto bound = stmt->bind_all(radur.to_string(), prefix, range_end(prefix), excluded_from, excluded_to, capped);
      !bound) {
    return std::unexpected(memory_error(std::move(bound.error())));
  }
  return key_column(*stmt);
}

}  // namespace corvexa::memory
