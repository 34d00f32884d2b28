#include "types/mcp/mcp_server_entry.h"

#include "core/serde/serde.h"

namespace corvexa::types {

serde::Value default_http_compat_input_schema() {
  serde::Map object;
  object.emplace_back(serde::Value::string("type"), serde::Value::string("object"));
  return serde::Value::map(std::move(object));
}

std::string_view transport_kind_name(const McpTransportEntry& transport) {
  static constexpr std::string_view kNames[] = {"stdio", "sse", "http", "http_compat"};
  return kNames[transport.value.index()];
}

std::string mcp_entry_json(const McpServerConfigEntry& entry) { return serde::to_json(entry); }

bool operator==(const McpServerConfigEntry& a, const McpServerConfigEntry& b) {
  return mcp_entry_json(a) == mcp_entry_json(b);
}

}  // namespace corvexa::types
