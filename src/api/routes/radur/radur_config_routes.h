#pragma once

// The per-agent configuration routes: GET and PUT "/agents/{id}/tools" (the
// grant list, allow- and blocklist and the master switch), PUT
// "/agents/{id}/channels", "/agents/{id}/skills" and
// "/agents/{id}/mcp_servers" (the channel, skill and MCP server
// allowlists), PUT "/agents/{id}/model" (another model, its
// provider resolved by the kernel), GET and PUT
// "/agents/{id}/model_routing" (fixed or flexible model choice and its
// router override), and the manifest history: GET
// "/agents/{id}/manifest-history" and POST
// "/agents/{id}/manifest-history/{version_id}/restore". Every change goes
// through the kernel's setters, which save the stored row (undoing the
// change when that fails) and write "radur.toml".

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::kernel {
class McpPort;
}
namespace corvexa::types {
struct RadurManifest;
}

namespace corvexa::api::routes::radur {

// Versions the history answers when the query names no limit, and at most.
inline constexpr std::size_t kDefaultHistoryLimit = 30;
inline constexpr std::size_t kMaxHistoryLimit = 200;
// The most names one list of a tools or channels request may hold.
inline constexpr std::size_t kMaxConfigListEntries = 512;

// The allowlist entries no tool can pass: with a non-empty grant holding no
// "*", each entry (in order, duplicates kept) that has no "*", does not
// begin with "mcp_" and that no grant pattern admits.
std::vector<std::string> inert_tool_allowlist_entries(const std::vector<std::string>& grant,
                                                      const std::vector<std::string>& allowlist);

HttpResponse get_radur_tools(const AppState& state, HttpRequest& request);
HttpResponse set_radur_tools(const AppState& state, HttpRequest& request);
HttpResponse set_radur_channels(const AppState& state, HttpRequest& request);
HttpResponse set_radur_skills(const AppState& state, HttpRequest& request);
// GET "/agents/{id}/mcp_servers": the agent's list, the servers whose tools
// are live, the mode word and the declared servers not connected.
HttpResponse get_radur_mcp_servers(const AppState& state, HttpRequest& request);
HttpResponse set_radur_mcp_servers(const AppState& state, HttpRequest& request);

// The configured servers that expose at least one live tool, each once, in
// the order of their first tool.
std::vector<std::string> mcp_servers_with_tools(kernel::McpPort& mcp);
// The servers `manifest` declares that have no live connection the health
// monitor does not report failed (names compared normalised); sorted, each
// once. Empty when MCP is off for the agent, its list is empty or holds "*".
std::vector<std::string> pending_mcp_servers(kernel::McpPort& mcp, const types::RadurManifest& manifest);
HttpResponse set_model(const AppState& state, HttpRequest& request);
HttpResponse get_radur_model_routing(const AppState& state, HttpRequest& request);
HttpResponse set_radur_model_routing(const AppState& state, HttpRequest& request);
HttpResponse list_radur_manifest_history(const AppState& state, HttpRequest& request);
HttpResponse restore_radur_manifest_version(const AppState& state, HttpRequest& request);

void register_radur_config_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::radur
