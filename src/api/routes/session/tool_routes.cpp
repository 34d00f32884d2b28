#include "api/routes/session/tool_routes.h"

#include <array>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "core/json.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/mcp_port.h"
#include "runtime/tools/builtin/builtin_catalog.h"
#include "types/l10n/error_translator.h"
#include "types/tool/tool.h"

namespace corvexa::api::routes::session {

namespace {

using types::l10n::ErrorTranslator;

constexpr std::string_view kBuiltinSource = "builtin";
constexpr std::string_view kMcpSource = "mcp";

// The tools of the live MCP connections with their server's name; none
// without a kernel.
std::vector<std::pair<std::string, types::ToolDefinition>> mcp_tools(const AppState& state) {
  std::vector<std::pair<std::string, types::ToolDefinition>> out;
  if (!state.kernel || !state.kernel->ports().mcp) return out;
  for (auto& server : state.kernel->ports().mcp->mcp_connections()) {
    for (auto& tool : server.tools) out.emplace_back(server.name, std::move(tool));
  }
  return out;
}

Json tool_entry(const types::ToolDefinition& definition, std::string_view source) {
  Json entry = Json::object();
  entry["name"] = definition.name;
  entry["description"] = definition.description;
  entry["input_schema"] = definition.input_schema;
  entry["source"] = source;
  return entry;
}

}  // namespace

HttpResponse list_tools(const AppState& state, const HttpRequest&) {
  Json tools = Json::array();
  for (const auto& definition : runtime::tools::builtin::builtin_tool_definitions()) {
    tools.push_back(tool_entry(definition, kBuiltinSource));
  }
  for (const auto& [server, definition] : mcp_tools(state)) {
    Json entry = tool_entry(definition, kMcpSource);
    entry["mcp_server"] = server;
    tools.push_back(std::move(entry));
  }
  Json body = Json::object();
  const std::size_t total = tools.size();
  body["tools"] = std::move(tools);
  body["total"] = total;
  return json_response(body);
}

HttpResponse get_tool(const AppState& state, const HttpRequest& request) {
  const std::string_view name = request.param("name").value_or("");
  for (const auto& definition : runtime::tools::builtin::builtin_tool_definitions()) {
    if (definition.name == name) return json_response(tool_entry(definition, kBuiltinSource));
  }
  for (const auto& [server, definition] : mcp_tools(state)) {
    if (definition.name != name) continue;
    Json entry = tool_entry(definition, kMcpSource);
    entry["mcp_server"] = server;
    return json_response(entry);
  }
  const ErrorTranslator translator(request.language);
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"name", name}}};
  return to_response(ApiErrorResponse::not_found(translator.t_args("api-error-tool-not-found", args)));
}

void register_tool_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/tools", Method::Get, list_tools);
  add_state_handler(table, state, "/tools/{name}", Method::Get, get_tool);
}

}  // namespace corvexa::api::routes::session
