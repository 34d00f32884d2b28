#pragma once

// A plain HTTP/JSON backend offered as an MCP server: its declared tools,
// each mapped onto one HTTP request (method, path template, where the
// arguments go, how the reply becomes text). No MCP is spoken. Functions of
// their inputs and the daemon's environment; the call blocks; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/http_client.h"
#include "core/json.h"
#include "types/mcp/mcp_server_entry.h"

namespace corvexa::runtime::mcp {

// The largest reply body read from a backend.
inline constexpr std::size_t kMaxHttpCompatReplyBytes = 16 * 1024 * 1024;
// How long the probe of a backend at connect may take.
inline constexpr std::chrono::seconds kHttpCompatProbeLimit{10};
// The header that carries the caller record to a backend.
inline constexpr std::string_view kCallerHeader = "X-Corvexa-Caller";

// The first fault of the declaration, or nothing.
std::expected<void, std::string> validate_http_compat_config(const types::McpTransportEntry::HttpCompat& backend);

// The declared tools as registered: name, description (a default for a
// blank one) and object schema ({"type": "object"} otherwise).
struct HttpCompatTool {
  std::string name;
  std::string description;
  Json schema;
};
std::vector<HttpCompatTool> http_compat_tools(const types::McpTransportEntry::HttpCompat& backend);

// One GET of the base URL, logged only; never fails the connection.
void probe_http_compat_backend(core::http::HttpClient& client, std::string_view base_url);

// Arguments as query pairs: null gives none, an object one pair per
// non-null member; anything else is refused.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> json_value_to_query_pairs(
    const Json& value);

// A reply body as the tool's text: "{}" for a blank body, pretty JSON in
// "json" mode when the body parses, else the body.
std::string format_http_compat_response(std::string_view body, types::HttpCompatResponseMode mode);

// One call of the declared tool `tool` with `arguments`; the caller record
// (compact JSON) travels in kCallerHeader when given.
std::expected<std::string, std::string> call_http_compat_tool(core::http::HttpClient& client,
                                                              const types::McpTransportEntry::HttpCompat& backend,
                                                              std::string_view tool, const Json& arguments,
                                                              std::uint64_t timeout_secs,
                                                              const std::optional<Json>& caller);

}  // namespace corvexa::runtime::mcp
