/*
 * Stores and fetches one JSON text per agent and key through a connection borrowed from the pool
 * for the length of each call. A failed borrow is returned as it is, while a failed statement is
 * wrapped by memory_error.
 */
#include "memory/structured_kv.h"

#include "core/time.h"
#include "memory/store_support.h"

namespace corvexa::memory {

std::expected<void, types::CorvexaError> structured_set(ConnectionPool& pool, const types::RadurId& agent,
                                                        std::string_view key, std::string_view json_value) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  // The upsert raises the version inside the statement, so concurrent writers need no prior read:
  // a first write stores 1, a second leaves 2.
  auto written = (*c)->execute(
      "INSERT INTO kv_store (radur_id, key, value, version, updated_at) VALUES (?1, ?2, ?3, 1, ?4)\n"
      "             ON CONFLICT(radur_id, key) DO UPDATE SET value = ?3, version = version + 1, updated_at = ?4",
      agent.to_string(), std::string(key), std::string(json_value), core::format_rfc3339(core::now_utc()));
  if (!written) return std::unexpected(memory_error(std::move(written.error())));
  return {};
}

std::expected<std::optional<std::string>, types::CorvexaError> structured_get(ConnectionPool& pool,
                                                                              const types::RadurId& agent,
                                                                              std::string_view key) {
  auto c = borrow(pool);
  if (!c) return std::unexpected(std::move(c.error()));
  auto value = (*c)->query_optional<std::string>("SELECT value FROM kv_store WHERE radur_id = ?1 AND key = ?2",
                                                 agent.to_string(), std::string(key));
  if (!value) return std::unexpected(memory_error(std::move(value.error())));
  // A missing key is a success holding an empty optional, distinct from the error above.
  return std::move(*value);
}

}  // namespace corvexa::memory
