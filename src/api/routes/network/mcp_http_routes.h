#pragma once

// The daemon's own tools for outside MCP clients: POST "/mcp" answers
// JSON-RPC 2.0 requests of the Model Context Protocol's tool subset
// ("initialize", "notifications/initialized", "tools/list", "tools/call"),
// always with status 200 and the JSON-RPC answer (null for the
// notification). A client may act as one of the caller's agents by naming it
// in "x-corvexa-agent-id"; its list and its calls are then that agent's.
// Nothing is kept between requests.
//
// A call without an agent context is bound by no agent's tool list, so it is
// taken only from an admin or owner caller (or where the server admits
// callers without credentials), and a tool that waits for a person's
// approval is refused there, as the direct invocation route does: nobody
// could resume it. Every executed call leaves an audit entry.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::network {

// Blocking (a tool runs on the calling thread): handler-pool threads only.
HttpResponse mcp_http(const AppState& state, const HttpRequest& request);

void register_mcp_http_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::network
