#include "api/routes/session/tool_routes.h"

#include <array>
#include <utility>

#include "api/errors/api_error.h"
#include "api/http/error_body.h"
#include "api/http/json_body.h"
#include "api/http/query_string.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/serde/serde.h"
#include "core/uuid.h"
#include "kernel/api/approval_port.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/mcp_port.h"
#include "runtime/tools/builtin/builtin_catalog.h"
#include "types/identity/capability.h"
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

// The audit trail's agent of a direct call made without an agent.
constexpr std::string_view kAnonymousInvoker = "rest-api:anonymous";

HttpResponse refusal(ApiErrorResponse error) { return to_response(std::move(error)); }

std::string named_text(const ErrorTranslator& translator, std::string_view id, std::string_view name) {
  const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"name", name}}};
  return translator.t_args(id, args);
}

// True when the built-in catalogue or a live MCP connection has a tool named
// exactly `name`, the built-in names tried first.
bool tool_exists(const AppState& state, std::string_view name) {
  for (const auto& definition : runtime::tools::builtin::builtin_tool_definitions()) {
    if (definition.name == name) return true;
  }
  for (const auto& [server, definition] : mcp_tools(state)) {
    if (definition.name == name) return true;
  }
  return false;
}

// The first pattern of `allowlist` that admits `name`, compared as the
// capability matcher compares a granted pattern with a tool name.
bool allowlisted(const std::vector<std::string>& allowlist, std::string_view name) {
  for (const std::string& pattern : allowlist) {
    if (types::glob_matches(pattern, name)) return true;
  }
  return false;
}

// The audit outcome of a finished call.
std::string audit_outcome(const types::ToolResult& result) {
  return result.is_error ? "error: " + result.content : std::string("ok");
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

HttpResponse invoke_tool(const AppState& state, const HttpRequest& request) {
  const std::string name(request.param("name").value_or(""));
  auto query = QueryString::parse(request.query);
  if (!query) return plain_bad_request(std::move(query.error()));
  auto input = read_json_tree(request);
  if (!input) return std::move(input.error());
  const ErrorTranslator translator(request.language);

  // A malformed agent id is refused before the switch is looked at.
  const std::optional<std::string> radur_id = query->text("radur_id");
  if (radur_id && !core::Uuid::parse(*radur_id)) {
    return refusal(ApiErrorResponse::bad_request(translator.t_args("api-error-agent-invalid-id")));
  }
  if (!state.kernel) return radur::kernel_unavailable();
  const kernel::KernelPorts& ports = state.kernel->ports();
  if (!ports.mcp || !ports.approvals || !ports.audit) return radur::kernel_unavailable();

  // One snapshot for every gate and for the call itself.
  const std::shared_ptr<const types::KernelConfig> config = state.kernel->config_ref();
  if (!config->tool_invoke.enabled) {
    return refusal(ApiErrorResponse::forbidden(translator.t_args("api-error-tool-invoke-disabled")));
  }
  if (!allowlisted(config->tool_invoke.allowlist, name)) {
    return refusal(ApiErrorResponse::forbidden(named_text(translator, "api-error-tool-invoke-denied", name)));
  }
  if (!tool_exists(state, name)) {
    return refusal(ApiErrorResponse::not_found(named_text(translator, "api-error-tool-not-found", name)));
  }
  // A parked call is resumed on behalf of its agent: without one nobody could.
  if (!radur_id && ports.approvals->approvals().requires_approval(name)) {
    return refusal(ApiErrorResponse::bad_request(named_text(translator, "api-error-tool-requires-radur", name)));
  }

  kernel::DirectToolCall call{name, std::move(*input), radur_id, config};
  const types::ToolResult result = ports.mcp->invoke_tool(std::move(call));
  std::optional<core::Uuid> user;
  if (request.user) user = request.user->user_id.uuid();
  ports.audit->record_audit(radur_id.value_or(std::string(kAnonymousInvoker)), memory::AuditAction::ToolInvoke, name,
                            audit_outcome(result), user, std::string("api"));
  return json_response(core::serde::to_json_value(result), result.is_error ? 400 : 200);
}

void register_tool_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/tools", Method::Get, list_tools);
  add_state_handler(table, state, "/tools/{name}", Method::Get, get_tool);
  add_state_handler(table, state, "/tools/{name}/invoke", Method::Post, invoke_tool);
}

}  // namespace corvexa::api::routes::session
