#pragma once

// The MCP server routes that read the kernel's MCP state, and the operation
// that reconnects one server:
//   GET  "/mcp/servers"                  configured entries and live connections
//   GET  "/mcp/servers/{name}"           one configured entry, with its tools when connected
//   POST "/mcp/servers", PUT and DELETE "/mcp/servers/{name}"
//        add, replace or remove an entry where `mcp_runtime_store` keeps
//        runtime changes, then reload the servers
//   GET  "/mcp/health"                   the health record of every server
//   POST "/mcp/servers/{name}/reconnect" drops and connects one server anew
//   GET  "/mcp/catalog", "/mcp/catalog/{id}"  the server templates, in the
//        caller's language, each marked when a configured server came from it
// Answers never carry an entry's headers, OAuth settings or environment values.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/routes/radur/radur_helpers.h"
#include "api/server/app_state.h"
#include "core/json.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/mcp_port.h"
#include "types/mcp/mcp_catalog_entry.h"

namespace corvexa::api::routes::system {

void register_mcp_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

// Runs `answer` with the kernel's MCP port, or answers that the kernel is
// unavailable.
template <class F>
HttpResponse with_mcp_port(const AppState& state, F answer) {
  const auto& mcp = radur::ports_of(state).mcp;
  if (!mcp) return radur::kernel_unavailable();
  return answer(*mcp);
}

// A template's required settings as the catalogue and extension views show
// them: "name", "label", "help", "is_secret", "get_url" (null when none).
Json required_env_json(const types::McpCatalogEntry& entry);

}  // namespace corvexa::api::routes::system
