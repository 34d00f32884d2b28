#pragma once

// The last step the version histories (agent manifests, agent types) share:
// keep only the newest rows of one key, then commit. Stateless.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/sqlite/transaction.h"
#include "types/error.h"

namespace corvexa::memory {

// A history table: its name and key column (fixed names of this code,
// never outside text), what its errors call it, and the rows kept per key.
struct VersionTable {
  std::string_view table;
  std::string_view key_column;
  std::string_view what;
  std::size_t kept;
};

// Deletes the rows of `key` beyond the newest `kept` (newest by timestamp,
// then id) and commits `tx`. Errors: Memory "<what> trim failed: ..." or
// the commit's.
std::expected<void, types::CorvexaError> trim_versions_and_commit(core::sqlite::Transaction& tx,
                                                                  const VersionTable& table, const std::string& key);

}  // namespace corvexa::memory
