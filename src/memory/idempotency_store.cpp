/*
 * Carries an idempotency key from reservation to stored answer in the table idempotency_keys.
 * `reserve` writes a row whose body is a fresh token; the holder of that token then calls
 * `complete`, which overwrites the token with the answer, or `release`, which deletes the row.
 * Both match on key, body hash, status 0 and token together, so a caller whose reservation was
 * replaced cannot touch the new one. Every method takes its own pooled connection, and the one
 * piece of changing state in the object is last_prune_.
 */
#include "memory/idempotency_store.h"

#include <chrono>
#include <span>

#include "core/sqlite/statement.h"
#include "core/sqlite/transaction.h"
#include "core/text.h"
#include "core/uuid.h"
#include "memory/db/connection_pool.h"

namespace corvexa::memory {

namespace {

using core::sqlite::Blob;

IdempotencyError sqlite_error(const core::sqlite::Error& error) {
  return {IdempotencyError::Kind::Sqlite, error.display()};
}

// A view, not a copy: the bytes must live until the statement has run. SQLite never treats a BLOB
// as equal to a TEXT, so the token has to pass through here both when it is written and when it is
// compared.
Blob as_blob(std::string_view bytes) {
  return Blob{std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())};
}

// A record is expired when its expiry has passed, in flight or not.
constexpr std::string_view kPurgeKey = "DELETE FROM idempotency_keys WHERE key = ?1 AND expires_at <= ?2";

// Does not look at the expiry; `lookup` and `reserve` purge the key on the same connection before
// calling it.
std::expected<std::optional<IdempotencyRecord>, IdempotencyError> read_record(core::sqlite::Connection& c,
                                                                              std::string_view key) {
  auto stmt = c.prepare("SELECT body_hash, response_status, response_body FROM idempotency_keys WHERE key = ?1");
  if (!stmt) return std::unexpected(sqlite_error(stmt.error()));
  if (auto bound = stmt->bind(1, key); !bound) return std::unexpected(sqlite_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(sqlite_error(row.error()));
  if (!*row) return std::optional<IdempotencyRecord>();
  auto hash = stmt->get<std::string>(0);
  auto status = stmt->get<std::int64_t>(1);
  auto body = stmt->get<std::vector<std::uint8_t>>(2);
  if (!hash) return std::unexpected(sqlite_error(hash.error()));
  if (!status) return std::unexpected(sqlite_error(status.error()));
  if (!body) return std::unexpected(sqlite_error(body.error()));
  // The column holds 64-bit integers. Without this check the cast would wrap: 65536 would become 0
  // and read as in flight.
  if (*status < 0 || *status > 65535) {
    return std::unexpected(IdempotencyError{IdempotencyError::Kind::Invariant,
                                            "idempotency response status " + std::to_string(*status) +
                                                " is outside the u16 range"});
  }
  return IdempotencyRecord{std::move(*hash), static_cast<std::uint16_t>(*status),
                           std::string(body->begin(), body->end())};
}

}  // namespace

std::string IdempotencyError::display() const {
  switch (kind) {
    case Kind::Sqlite: return "sqlite: " + message;
    case Kind::Pool: return "pool: " + message;
    // Leaves the switch for the return below, so the function ends in a return and needs no
    // default case.
    case Kind::Invariant: break;
  }
  return "invariant: " + message;
}

std::int64_t SqliteIdempotencyStore::now() const {
  if (clock_ != nullptr) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::expected<std::optional<IdempotencyRecord>, IdempotencyError> SqliteIdempotencyStore::lookup(
    std::string_view key) {
  auto c = pool_->get();
  if (!c) return std::unexpected(IdempotencyError{IdempotencyError::Kind::Pool, c.error().display()});
  // The bound is inclusive: a record with expires_at 1000 is still answered at 999 and is purged
  // at 1000.
  if (auto purged = (*c)->execute(kPurgeKey, key, now()); !purged) {
    return std::unexpected(sqlite_error(purged.error()));
  }
  return read_record(**c, key);
}

std::expected<Reservation, IdempotencyError> SqliteIdempotencyStore::reserve(std::string_view key,
                                                                           std::string_view body_hash) {
  auto c = pool_->get();
  if (!c) return std::unexpected(IdempotencyError{IdempotencyError::Kind::Pool, c.error().display()});
  // One reading of the clock serves the purge and the new row. At 1000, a row expiring at 1000 is
  // removed and the new one expires at 1900.
  const std::int64_t at = now();
  const std::string token = core::Uuid::new_v4().to_string();
  // Immediate takes the write lock at the start, so no other writer can get between the purge, the
  // insert and the read back.
  auto tx = core::sqlite::Transaction::begin(**c, core::sqlite::TransactionBehavior::Immediate);
  if (!tx) return std::unexpected(sqlite_error(tx.error()));
  if (auto purged = (*tx)->execute(kPurgeKey, key, at); !purged) return std::unexpected(sqlite_error(purged.error()));
  // A count of 1 means the key is now ours; 0 means that a live row stood in the way. That row is
  // returned whatever its body hash is: the hash is part of the record, and comparing it is left
  // to the caller.
  auto inserted = (*tx)->execute(
      "INSERT OR IGNORE INTO idempotency_keys (key, body_hash, response_status, response_body, created_at, "
      "expires_at) VALUES (?1, ?2, 0, ?3, ?4, ?5)",
      key, body_hash, as_blob(token), at, at + kInFlightLifetimeSecs);
  if (!inserted) return std::unexpected(sqlite_error(inserted.error()));
  Reservation answer;
  if (*inserted == 1) {
    answer = Reserved{token};
  } else {
    auto record = read_record(**c, key);
    if (!record) return std::unexpected(std::move(record.error()));
    // With the write lock held, a row that blocked the insert must still be there. OR IGNORE also
    // skips rows that break other constraints, such as NOT NULL, and that case would end here too.
    if (!*record) {
      return std::unexpected(IdempotencyError{IdempotencyError::Kind::Invariant, "record vanished during reserve"});
    }
    answer = Existing{std::move(**record)};
  }
  // The answer goes out only after the commit, so a caller never holds a token whose row was not
  // stored.
  if (auto committed = tx->commit(); !committed) return std::unexpected(sqlite_error(committed.error()));
  return answer;
}

std::expected<void, IdempotencyError> SqliteIdempotencyStore::complete(std::string_view key,
                                                                       std::string_view body_hash,
                                                                       std::string_view token, std::uint16_t status,
                                                                       std::string_view body) {
  auto c = pool_->get();
  if (!c) return std::unexpected(IdempotencyError{IdempotencyError::Kind::Pool, c.error().display()});
  // The WHERE clause makes this a compare and swap: the first completion replaces status and
  // token, so a second one with the same token matches nothing. `status` must not be 0, which
  // would leave the row marked as in flight.
  auto changed = (*c)->execute(
      "UPDATE idempotency_keys SET response_status = ?1, response_body = ?2, expires_at = ?3 "
      "WHERE key = ?4 AND body_hash = ?5 AND response_status = 0 AND response_body = ?6",
      static_cast<std::int64_t>(status), as_blob(body), now() + kCompletedLifetimeSecs, key, body_hash,
      as_blob(token));
  if (!changed) return std::unexpected(sqlite_error(changed.error()));
  if (*changed != 1) {
    return std::unexpected(IdempotencyError{
        IdempotencyError::Kind::Invariant,
        "pending reservation for key " + core::quote_escaped(key) + " was lost before completion"});
  }
  return {};
}

std::expected<void, IdempotencyError> SqliteIdempotencyStore::release(std::string_view key,
                                                                      std::string_view body_hash,
                                                                      std::string_view token) {
  auto c = pool_->get();
  if (!c) return std::unexpected(IdempotencyError{IdempotencyError::Kind::Pool, c.error().display()});
  // Status 0 and the token are part of the match, so a late release cannot delete a completed
  // answer. The count is ignored, which makes a repeated release harmless.
  auto deleted = (*c)->execute(
      "DELETE FROM idempotency_keys WHERE key = ?1 AND body_hash = ?2 AND response_status = 0 AND "
      "response_body = ?3",
      key, body_hash, as_blob(token));
  if (!deleted) return std::unexpected(sqlite_error(deleted.error()));
  return {};
}

std::expected<void, IdempotencyError> SqliteIdempotencyStore::prune_expired() {
  const std::int64_t at = now();
  std::int64_t last = last_prune_.load();
  // With the last prune at 1000, a call at 1059 returns and one at 1060 goes on. A clock set back
  // to 990 also goes on, instead of blocking the sweep until the old time is reached again.
  if (at >= last && at - last < kPruneIntervalSecs) return {};
  // Of several threads that read the same time, one wins the exchange and sweeps; the others
  // return success without a sweep.
  if (!last_prune_.compare_exchange_strong(last, at)) return {};
  // Undoes the claim after a failure, so that the next call may try again at once. The exchange
  // expects `at`, so a later claim by another thread is left alone.
  auto give_back = [&] {
    std::int64_t claimed = at;
    last_prune_.compare_exchange_strong(claimed, last);
  };
  auto c = pool_->get();
  if (!c) {
    give_back();
    return std::unexpected(IdempotencyError{IdempotencyError::Kind::Pool, c.error().display()});
  }
  if (auto deleted = (*c)->execute("DELETE FROM idempotency_keys WHERE expires_at <= ?1", at); !deleted) {
    give_back();
    return std::unexpected(sqlite_error(deleted.error()));
  }
  return {};
}

}  // namespace corvexa::memory
