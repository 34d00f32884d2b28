/*
 * Holds the parts of a session that do not depend on the transport: the handshake, the paged tool
 * listing and the JSON-RPC reply envelopes. Both the handshake and the listing go through the
 * virtual request(), so each transport supplies only sending and waiting.
 */
#include "runtime/mcp/mcp_session.h"

#include "core/version.h"

namespace corvexa::runtime::mcp {

// The empty stop token can never be triggered, so only `deadline` bounds the wait.
std::expected<void, RpcFailure> McpSession::initialize(bool with_roots, Deadline deadline) {
  Json capabilities = Json::object();
  if (with_roots) capabilities["roots"] = Json{{"listChanged", false}};
  Json params = {{"protocolVersion", kMcpProtocolVersion},
                 {"capabilities", std::move(capabilities)},
                 {"clientInfo", {{"name", kMcpClientName}, {"version", core::kReleaseVersion}}}};
  auto result = request("initialize", params, deadline, {});
  if (!result) return std::unexpected(std::move(result.error()));
  if (!result->is_object()) {
    return std::unexpected(RpcFailure{RpcFailure::Kind::Transport, "initialize result is not an object", std::nullopt});
  }
  // The result is stored only once it is known to be an object, and before the server is told that
  // the client is ready. A failed handshake leaves the earlier value.
  initialize_result_ = std::move(*result);
  notify("notifications/initialized");
  return {};
}

// Tools keep the server's order, and duplicates stay. An error on any page discards the pages
// before it.
std::expected<Json, RpcFailure> list_all_tools(McpSession& session, Deadline deadline) {
  Json tools = Json::array();
  std::optional<std::string> cursor;
  for (std::size_t page = 0; page < kMaxToolPages; ++page) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    auto result = session.request("tools/list", params, deadline, {});
    if (!result) return std::unexpected(std::move(result.error()));
    // A page without a "tools" array adds nothing, but its cursor is still followed.
    if (const auto listed = result->find("tools"); listed != result->end() && listed->is_array()) {
      for (Json& tool : *listed) tools.push_back(std::move(tool));
    }
    const auto next = result->find("nextCursor");
    if (next == result->end() || !next->is_string() || next->get_ref<const std::string&>().empty()) return tools;
    cursor = next->get<std::string>();
  }
  // Reached only when page 1000 still names another cursor, which stops a server whose cursors
  // never end.
  return std::unexpected(RpcFailure{RpcFailure::Kind::Transport, "tools/list returned too many pages", std::nullopt});
}

Json make_response(std::optional<Json> id, Json result) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id ? std::move(*id) : Json(nullptr);
  out["result"] = std::move(result);
  return out;
}

Json make_error(std::optional<Json> id, std::int64_t code, std::string_view message) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id ? std::move(*id) : Json(nullptr);
  out["error"] = Json{{"code", code}, {"message", message}};
  return out;
}

}  // namespace corvexa::runtime::mcp
