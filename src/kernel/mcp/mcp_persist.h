#pragma once

// Where a runtime change of an MCP server entry lasts (`mcp_runtime_store`:
// config.toml or the database table) and how the running kernel takes it.

#include <expected>
#include <filesystem>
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

// Blocking. The `[[mcp_servers]]` list of the config.toml at `path` (a
// missing file counts as empty) with `entry` put in place of the one of its
// name, else appended; nothing reloads. "config.toml is not valid TOML: ..."
// for a file that does not read, or why it could not be written.
std::expected<void, std::string> upsert_mcp_server_config(const std::filesystem::path& path,
                                                          const types::McpServerConfigEntry& entry);
// Blocking. As upsert_mcp_server_config, removing every entry named `name`.
std::expected<void, std::string> remove_mcp_server_config(const std::filesystem::path& path, const std::string& name);

}  // namespace corvexa::kernel
