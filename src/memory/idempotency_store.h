#pragma once

// The Idempotency-Key record store: per key, the hash of the request body it
// was first used with and, once that request finished, the status and body it
// was answered with, so a repeat is answered from here instead of being run
// twice. Keys are opaque texts; the API scopes them by caller and route
// before they reach the store.
//
// A record is in flight (status 0, its body the reservation token) from
// `reserve` until `complete` or `release`; an in-flight record also expires
// kInFlightLifetimeSecs after its reservation, so a request that died (a
// crash, a lost completion write) does not lock its key forever. A completed
// record expires kCompletedLifetimeSecs after completion. Expired records are
// never answered: `reserve` and `lookup` purge their own key first, and
// `prune_expired` sweeps the table at most once a minute.
//
// Threading: safe from any thread; it holds no lock of its own (the
// immediate transaction of `reserve` serialises two reservations of a key).

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvexa::memory {

class ConnectionPool;

// A failure of the store: "sqlite: ...", "pool: ..." or "invariant: ...".
struct IdempotencyError {
  enum class Kind : std::uint8_t { Sqlite, Pool, Invariant };
  Kind kind = Kind::Invariant;
  std::string message;
  std::string display() const;
};

// A record as read back.
struct IdempotencyRecord {
  std::string body_hash;
  std::uint16_t response_status = 0;  // 0: in flight
  std::string response_body;
};

// The key is now held by the caller, with this reservation token.
struct Reserved {
  std::string token;
};
// The key was present already (in flight or completed).
struct Existing {
  IdempotencyRecord record;
};
using Reservation = std::variant<Reserved, Existing>;

inline constexpr std::int64_t kCompletedLifetimeSecs = 86400;
inline constexpr std::int64_t kInFlightLifetimeSecs = 900;
inline constexpr std::int64_t kPruneIntervalSecs = 60;

class IdempotencyStore {
 public:
  virtual ~IdempotencyStore() = default;
  virtual std::expected<std::optional<IdempotencyRecord>, IdempotencyError> lookup(std::string_view key) = 0;
  virtual std::expected<Reservation, IdempotencyError> reserve(std::string_view key, std::string_view body_hash) = 0;
  // Stores the final answer on the caller's in-flight record; an error when
  // that record is gone (released, expired, or another token holds the key).
  virtual std::expected<void, IdempotencyError> complete(std::string_view key, std::string_view body_hash,
                                                         std::string_view token, std::uint16_t status,
                                                         std::string_view body) = 0;
  // Drops the caller's in-flight record; nothing when it is already gone.
  virtual std::expected<void, IdempotencyError> release(std::string_view key, std::string_view body_hash,
                                                        std::string_view token) = 0;
  virtual std::expected<void, IdempotencyError> prune_expired() = 0;
};

// The store over the table `idempotency_keys` of the shared database.
class SqliteIdempotencyStore final : public IdempotencyStore {
 public:
  // `clock` answers the current Unix second; the wall clock when empty.
  explicit SqliteIdempotencyStore(std::shared_ptr<ConnectionPool> pool, std::int64_t (*clock)() = nullptr)
      : pool_(std::move(pool)), clock_(clock) {}

  std::expected<std::optional<IdempotencyRecord>, IdempotencyError> lookup(std::string_view key) override;
  std::expected<Reservation, IdempotencyError> reserve(std::string_view key, std::string_view body_hash) override;
  std::expected<void, IdempotencyError> complete(std::string_view key, std::string_view body_hash,
                                                 std::string_view token, std::uint16_t status,
                                                 std::string_view body) override;
  std::expected<void, IdempotencyError> release(std::string_view key, std::string_view body_hash,
                                                std::string_view token) override;
  std::expected<void, IdempotencyError> prune_expired() override;

 private:
  std::int64_t now() const;

  // Constant after construction.
  const std::shared_ptr<ConnectionPool> pool_;
  std::int64_t (*const clock_)();
  // When a prune was last claimed (Unix seconds).
  std::atomic<std::int64_t> last_prune_{0};
};

}  // namespace corvexa::memory
