#pragma once

// Where a runtime change of an MCP server entry lasts (`mcp_runtime_store`:
// config.toml or the database table) and how the running kernel takes it.

#include <expected>
#include <string>

#include "types/mcp/mcp_server_entry.h"

namespace corvexa::kernel {

class CorvexaKernel;

// Blocking. Stores the entry (replacing the one of its name), then reloads:
// the reload word ("applied", "saved_reload_failed"), or why nothing was
// stored.
std::expected<std::string, std::string> persist_mcp_upsert(CorvexaKernel& kernel,
                                                           const types::McpServerConfigEntry& entry);
// Blocking. As persist_mcp_upsert, removing the entry of `name`.
std::expected<std::string, std::string> persist_mcp_delete(CorvexaKernel& kernel, const std::string& name);

}  // namespace corvexa::kernel
