#pragma once

// The tools the system can offer a model, read-only:
//   GET "/tools"         every definition, built-in ones first in catalogue order
//   GET "/tools/{name}"  one definition by its exact name
// Each entry carries "source": "builtin", or "mcp" for a tool of a connected
// MCP server, which also names the server ("mcp_server").
// And one that runs a tool outside any agent turn:
//   POST "/tools/{name}/invoke"  closed unless `[tool_invoke]` opens it and
//   its allow-list admits the name; the body is the tool's input, the query's
//   "radur_id" the calling agent. The answer is the tool's result (200, or
//   400 when it is an error); every executed call leaves an audit entry.

#include <memory>

#include "api/http/message.h"
#include "api/routes/handler_table.h"
#include "api/server/app_state.h"

namespace corvexa::api::routes::session {

HttpResponse list_tools(const AppState& state, const HttpRequest& request);
HttpResponse get_tool(const AppState& state, const HttpRequest& request);
// Blocking (the tool runs on the calling thread): handler-pool threads only.
HttpResponse invoke_tool(const AppState& state, const HttpRequest& request);

void register_tool_routes(HandlerTable& table, const std::shared_ptr<AppState>& state);

}  // namespace corvexa::api::routes::session
