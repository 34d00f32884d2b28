#pragma once

// The MCP server entries changed at run time and kept in the database (the
// table "mcp_server_configs", one row per server name holding the entry's
// compact JSON), and their merge over the configuration file's list at boot
// and on reload. Holds only a handle on the shared pool: make one where it is
// needed. Safe from any thread; SQLite serialises writers.

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "types/error.h"
#include "types/mcp/mcp_server_entry.h"

namespace corvexa::memory {

class ConnectionPool;

// The merged list and what the stored rows did to the base.
struct McpMergeResult {
  std::vector<types::McpServerConfigEntry> entries;
  std::size_t added = 0;
  std::size_t overridden = 0;
};

class McpConfigStore {
 public:
  explicit McpConfigStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}

  // Blocking. Every stored entry, by name in byte order; one unreadable row
  // fails the whole load.
  std::expected<std::vector<types::McpServerConfigEntry>, types::CorvexaError> load_all() const;
  // Blocking. `base` with each stored entry replacing the first of the same
  // name in place, or appended when there is none.
  std::expected<McpMergeResult, types::CorvexaError> merge_over(std::vector<types::McpServerConfigEntry> base) const;
  // Blocking. Writes the entry's row (a new one, or the same name's replaced).
  std::expected<void, types::CorvexaError> upsert(const types::McpServerConfigEntry& entry) const;
  // Blocking. Removes the row of `name`; no row is no error.
  std::expected<void, types::CorvexaError> remove(std::string_view name) const;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvexa::memory
