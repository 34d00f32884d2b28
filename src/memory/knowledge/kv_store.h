#pragma once

// The per-agent key-value store in the `kv_store` table: one JSON value per
// (agent, key), a version counted up on each overwrite and the time of the
// last write. Values are stored as their compact JSON text and read back
// through the bounded JSON reader. Keys are stored exactly as given: naming,
// scoping and validation are the callers' business.
//
// Threading: a cheap handle over the shared pool; any number of threads may
// use it at once. Each call borrows one pooled connection and blocks for its
// SQL. Writes serialise on the database write lock.

#include <cstddef>
#include <expected>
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

  // Every key of the agent, in ascending byte order.
  std::expected<std::vector<std::string>, types::CorvexaError> keys(const types::RadurId& radur) const;

  // At most `limit` keys of the agent that begin with `prefix`, ascending.
  std::expected<std::vector<std::string>, types::CorvexaError> keys_with_prefix(const types::RadurId& radur,
                                                                                std::string_view prefix,
                                                                                std::size_t limit) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
