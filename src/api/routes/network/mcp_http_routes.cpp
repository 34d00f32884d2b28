#include "api/routes/network/mcp_http_routes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http/json_body.h"
#include "api/routes/radur/radur_helpers.h"
#include "core/json.h"
#include "core/version.h"
#include "kernel/api/approval_port.h"
#include "kernel/api/audit_port.h"
#include "kernel/api/kernel_ports.h"
#include "kernel/api/mcp_port.h"
#include "kernel/api/radur_lookup_port.h"
#include "runtime/mcp/mcp_session.h"
#include "runtime/tools/builtin/builtin_catalog.h"
#include "types/l10n/error_translator.h"
#include "types/tool/tool.h"

namespace corvexa::api::routes::network {

namespace {

using runtime::mcp::make_error;
using runtime::mcp::make_response;

constexpr std::int64_t kIdentityError = -32001;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInvalidParams = -32602;

constexpr std::string_view kAgentHeader = "x-corvexa-agent-id";
// The call id and the audit channel of every call made here.
constexpr std::string_view kOrigin = "mcp-http";
constexpr std::string_view kAnonymousCaller = "mcp-http:anonymous";

// Visible ASCII (space to tilde) or tab, and not empty: the only header
// values the route reads.
bool visible_ascii(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c != '\t' && (c < ' ' || c > '~')) return false;
  }
  return true;
}

// The agent a request acts as, with who it acts for.
struct RadurContext {
  types::RadurId id;
  std::optional<std::string> peer_jid;
  std::optional<std::string> channel;
  std::optional<std::string> chat_id;
  std::optional<std::string> account_id;
};

std::optional<std::string> sender_header(const HttpRequest& request, std::string_view name) {
  auto value = request.headers.get(name);
  if (!value || !visible_ascii(*value)) return std::nullopt;
  return std::string(*value);
}

// Every tool the daemon has, built-in ones first in catalogue order, then
// the tools of the live MCP connections.
std::vector<types::ToolDefinition> catalogue(const kernel::KernelPorts& ports) {
  std::vector<types::ToolDefinition> out = runtime::tools::builtin::builtin_tool_definitions();
  if (ports.mcp) {
    for (auto& server : ports.mcp->mcp_connections()) {
      for (auto& tool : server.tools) out.push_back(std::move(tool));
    }
  }
  return out;
}

Json tool_list(const std::vector<types::ToolDefinition>& tools) {
  Json list = Json::array();
  for (const auto& tool : tools) {
    Json entry = Json::object();
    entry["name"] = tool.name;
    entry["description"] = tool.description;
    entry["inputSchema"] = tool.input_schema;
    list.push_back(std::move(entry));
  }
  return Json{{"tools", std::move(list)}};
}

Json call_result(const types::ToolResult& result) {
  Json text = Json::object();
  text["type"] = "text";
  text["text"] = result.content;
  Json out = Json::object();
  out["content"] = Json::array({std::move(text)});
  out["isError"] = result.is_error;
  return out;
}

bool below_admin(const std::optional<AuthenticatedApiUser>& caller) {
  return caller && caller->role != types::UserRole::Admin && caller->role != types::UserRole::Owner;
}

}  // namespace

HttpResponse mcp_http(const AppState& state, const HttpRequest& request) {
  auto body = read_json_tree(request);
  if (!body) return std::move(body.error());
  if (!state.kernel) return radur::kernel_unavailable();
  const kernel::KernelPorts& ports = state.kernel->ports();
  if (!ports.mcp || !ports.agents || !ports.approvals || !ports.audit) return radur::kernel_unavailable();

  // Only an object has members; anything else has no method and no id.
  std::string method;
  std::optional<Json> id;
  const Json* params = nullptr;
  if (body->is_object()) {
    if (const auto found = body->find("method"); found != body->end() && found->is_string()) method = found->get<std::string>();
    if (const auto found = body->find("id"); found != body->end()) id = *found;
    if (const auto found = body->find("params"); found != body->end() && found->is_object()) params = &*found;
  }
  const auto answer = [](Json json) { return json_response(json); };

  std::optional<RadurContext> context;
  if (const auto header = request.headers.get(kAgentHeader)) {
    std::optional<types::RadurId> parsed;
    if (visible_ascii(*header)) {
      if (auto read = types::RadurId::parse(*header)) parsed = *read;
    }
    if (!parsed) return answer(make_error(id, kIdentityError, "Invalid X-Corvexa-Radur-Id header"));
    if (!request.user) {
      return answer(make_error(id, kIdentityError, "Authenticated identity required for agent-scoped MCP context"));
    }
    const auto entry = ports.agents->radur_entry(*parsed);
    if (!entry || !radur::can_access_radur(*entry, request.user)) {
      return answer(make_error(id, kIdentityError, "Caller may not use the requested agent-scoped MCP context"));
    }
    context = RadurContext{*parsed,
                           sender_header(request, "x-corvexa-current-peer-jid"),
                           sender_header(request, "x-corvexa-current-channel"),
                           sender_header(request, "x-corvexa-current-chat-id"),
                           sender_header(request, "x-corvexa-current-account-id")};
  }

  const std::vector<types::ToolDefinition> all = catalogue(ports);
  if (method != "tools/call") {
    if (method == "initialize") {
      Json info = Json::object();
      info["name"] = "corvexa";
      info["version"] = core::kReleaseVersion;
      Json result = Json::object();
      result["protocolVersion"] = "2024-11-05";
      result["capabilities"] = Json{{"tools", Json::object()}};
      result["serverInfo"] = std::move(info);
      return answer(make_response(id, std::move(result)));
    }
    if (method == "notifications/initialized") return answer(Json(nullptr));
    if (method == "tools/list") {
      return answer(make_response(id, tool_list(context ? ports.mcp->radur_tool_offer(context->id.uuid()) : all)));
    }
    return answer(make_error(id, kMethodNotFound, "Method not found: " + method));
  }

  std::string name;
  Json arguments = Json::object();
  if (params != nullptr) {
    if (const auto found = params->find("name"); found != params->end() && found->is_string()) name = found->get<std::string>();
    if (const auto found = params->find("arguments"); found != params->end()) arguments = *found;
  }
  const bool known = std::any_of(all.begin(), all.end(), [&](const types::ToolDefinition& tool) { return tool.name == name; });
  if (!known) return answer(make_error(id, kInvalidParams, "Unknown tool: " + name));

  if (!context) {
    // No agent's tool list bounds such a call: it is the daemon's own reach.
    if (below_admin(request.user)) {
      return answer(make_error(id, kIdentityError, "Tool calls without an agent context need the admin or owner role"));
    }
    if (ports.approvals->approvals().requires_approval(name)) {
      const types::l10n::ErrorTranslator translator(request.language);
      const std::array<std::pair<std::string_view, std::string_view>, 1> args{{{"name", name}}};
      const auto refused = types::ToolResult::error(std::string(kOrigin), translator.t_args("api-error-tool-requires-radur", args));
      return answer(make_response(id, call_result(refused)));
    }
  }

  kernel::DirectToolCall call;
  call.tool_name = name;
  call.input = std::move(arguments);
  call.config = state.kernel->config_ref();
  if (context) {
    call.caller_radur_id = context->id.to_string();
    call.as_radur = true;
    call.sender_id = context->peer_jid;
    call.channel = context->channel;
    call.chat_id = context->chat_id;
    call.sender_account_id = context->account_id;
  }
  const types::ToolResult result = ports.mcp->invoke_tool(std::move(call));
  std::optional<core::Uuid> user;
  if (request.user) user = request.user->user_id.uuid();
  ports.audit->record_audit(context ? context->id.to_string() : std::string(kAnonymousCaller),
                            memory::AuditAction::ToolInvoke, name,
                            result.is_error ? "error: " + result.content : std::string("ok"), user, std::string(kOrigin));
  return answer(make_response(id, call_result(result)));
}

void register_mcp_http_routes(HandlerTable& table, const std::shared_ptr<AppState>& state) {
  add_state_handler(table, state, "/mcp", Method::Post, mcp_http);
}

}  // namespace corvexa::api::routes::network
