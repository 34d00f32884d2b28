#pragma once

// The agents' key-value memory (`kv_store`): one JSON value per agent and
// key, with a version raised on every write.
//
// Threading: plain functions over the pool; use from any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "memory/connection_pool.h"
#include "types/error.h"
#include "types/identity/ids.h"

namespace corvexa::memory {

// Inserts or replaces the value under (agent, key); `json_value` is the
// value's JSON text as stored. Memory errors from the database.
std::expected<void, types::CorvexaError> structured_set(ConnectionPool& pool, const types::RadurId& agent,
                                                        std::string_view key, std::string_view json_value);

// The JSON text stored under (agent, key), or none.
std::expected<std::optional<std::string>, types::CorvexaError> structured_get(ConnectionPool& pool,
                                                                              const types::RadurId& agent,
                                                                              std::string_view key);

}  // namespace corvexa::memory
