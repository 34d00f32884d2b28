#pragma once

// A server's readable resources offered to agents as two tools of its own,
// "list_resources" and "read_resource", which this client answers with the
// MCP resource requests instead of a tools/call. Blocking; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime/mcp/mcp_session.h"

namespace corvexa::runtime::mcp {

inline constexpr std::string_view kListResourcesTool = "list_resources";
inline constexpr std::string_view kReadResourceTool = "read_resource";

// One listed resource, or one resource template (its URI template in `uri`).
struct ResourceInfo {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
};

// The two tools as the server's own: name, description, input schema.
struct ResourceTool {
  std::string_view name;
  std::string_view description;
  Json schema;
};
std::vector<ResourceTool> resource_tools();

// True when an initialize result announces resources.
bool announces_resources(const Json& initialize_result);

// The entries of `result[array_key]`, `uri_key` read as the URI, sorted by it.
std::vector<ResourceInfo> parse_resource_list(const Json& result, std::string_view array_key, std::string_view uri_key);
// The "contents" of a read result as text, one item a line; empty otherwise.
std::string parse_read_resource(const Json& result);

// How a resource operation reaches the server: over an MCP session whose
// answers are checked as MCP results, or over the legacy SSE exchange,
// whose answers are read leniently and whose failures pass unchanged.
struct ResourceCall {
  McpSession& session;
  bool sse = false;
  std::uint64_t timeout_secs = 0;
  std::stop_token stop;
};

// One call of the resource tool `op` (its plain name) with `arguments`.
std::expected<std::string, McpCallError> dispatch_resource_op(const ResourceCall& call, std::string_view op,
                                                               const Json& arguments);

}  // namespace corvexa::runtime::mcp
