#pragma once

// The per-agent key-value store in the `kv_store` table: one JSON value per
// (agent, key), a version counted up on each overwrite and the time of the
// last write. Values are stored as their compact JSON text (at most
// kKvValueMaxBytes of it) and read back through the bounded JSON reader.
// Keys are stored exactly as given: naming, scoping and validation are the
// callers' business.
//
// Threading: a cheap handle over the shared pool; any number of threads may
// use it at once. Each call borrows one pooled connection and blocks for its
// SQL. Writes serialise on the database write lock.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "memory/db/connection_pool.h"
#include "types/error.h"
#include "types/identity/ids.h"

namespace corvexa::memory {

// Whether a write made a new key or replaced a value.
enum class KvWrite { Created, Updated };

// The largest value one key holds: bytes of its compact JSON text.
inline constexpr std::size_t kKvValueMaxBytes = 262'144;

// Nothing when `bytes` is within kKvValueMaxBytes; otherwise InvalidInput
// "memory value for key '{key}' is {bytes} bytes, exceeds the 262144-byte
// limit". Every writer of the table checks this before its insert.
std::expected<void, types::CorvexaError> check_value_size(std::string_view key, std::size_t bytes);

// One stored pair, as the listing returns it.
struct KvPair {
  std::string key;
  Json value;
};

// The change `modify` applies: the new value from the current one (none
// when the key is absent), or an error that leaves the row untouched.
using KvChange = std::function<std::expected<Json, types::CorvexaError>(std::optional<Json>)>;

class KvStore {
 public:
  explicit KvStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // The value under (radur, key); none when there is no row. Stored text that
  // is not JSON is a Serialization error.
  std::expected<std::optional<Json>, types::CorvexaError> get(const types::RadurId& radur,
                                                              std::string_view key) const;

  // Writes `value` under (radur, key) in one immediate transaction: a new row
  // at version 1, or the value replaced and the version raised by one.
  std::expected<KvWrite, types::CorvexaError> set(const types::RadurId& radur, std::string_view key,
                                                  const Json& value) const;

  // Removes (radur, key); removing an absent key succeeds.
  std::expected<void, types::CorvexaError> remove(const types::RadurId& radur, std::string_view key) const;

  // Every pair of the agent, ascending by key bytes. A row whose value is
  // not JSON is skipped and logged at error level; any other read failure
  // ends the listing with the error.
  std::expected<std::vector<KvPair>, types::CorvexaError> pairs(const types::RadurId& radur) const;

  // One read-modify-write of (radur, key) under the database write lock,
  // taken before the read, so concurrent changes of one key run one after
  // the other and none is lost. A stored value that is not JSON fails with
  // Serialization before `change` runs; an error of `change`, an oversized
  // result or a failed write rolls back and leaves the row as it was.
  std::expected<KvWrite, types::CorvexaError> modify(const types::RadurId& radur, std::string_view key,
                                                     const KvChange& change) const;

  // Every key of the agent, in ascending byte order.
  std::expected<std::vector<std::string>, types::CorvexaError> keys(const types::RadurId& radur) const;

  // At most `limit` keys of the agent that begin with `prefix` and, when
  // `excluded` is given, not with `excluded`; ascending. Prefixes are byte
  // ranges of the primary key (never LIKE patterns), so the read walks the
  // index and stops after `limit` rows however many keys the agent holds.
  std::expected<std::vector<std::string>, types::CorvexaError> keys_with_prefix(
      const types::RadurId& radur, std::string_view prefix, std::size_t limit,
      std::optional<std::string_view> excluded = std::nullopt) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
