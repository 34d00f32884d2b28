#pragma once

// PATCH "/agents/{id}": replaces a live agent's manifest with a whole new
// one given as TOML ("manifest_toml"), or applies single fields (name,
// description, model and provider, system prompt, MCP servers, schedule,
// self-evolution switch) through the kernel's setters. Either way an
// "expected_version" token from the manifest read refuses a stale edit.
// Failures are answered {"error": text}.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"
#include "core/json.h"

namespace corvexa::api::routes::radur {

// The most MCP server names one patch may set.
inline constexpr std::size_t kMaxPatchMcpServers = 50;

inline constexpr std::string_view kManifestReplacedNote =
    "Manifest persisted; capabilities and scheduler quotas refreshed in place. Per-agent concurrency caps and "
    "session-mode changes take effect after the agent is killed and respawned.";

// The MCP server list of a patch body: none (no list given, or the body is
// not an object), the names, or the fixed refusal text. The top-level
// "mcp_servers" wins over "capabilities"."mcp_servers".
struct NoMcpServers {};
struct McpServersRefusal {
  std::string_view text;
};
using PatchMcpServers = std::variant<NoMcpServers, std::vector<std::string>, McpServersRefusal>;
PatchMcpServers patch_radur_mcp_servers(const Json& body);

HttpResponse patch_radur(const AppState& state, HttpRequest& request);

void register_radur_patch_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
