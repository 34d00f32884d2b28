#pragma once

// Why a reconnect of one MCP server did not give a live connection. The
// routes answer each kind with its own status and code; the raw connect
// error never travels here (it is kept in the server's health record).

#include <string>
#include <string_view>

namespace corvexa::kernel {

struct McpReconnectError {
  enum class Kind { ServerNotConfigured, TransportMissing, NeedsAuth, ConnectFailed };

  Kind kind = Kind::ServerNotConfigured;
  std::string server;
  // ConnectFailed only: "stdio", "sse", "http" or "http_compat", and the
  // command or the scrubbed URL that did not answer.
  std::string transport;
  std::string target;

  std::string display() const;
};

// The API error code of a reconnect failure ("mcp_server_not_configured", ...).
std::string_view mcp_reconnect_error_code(McpReconnectError::Kind kind);

}  // namespace corvexa::kernel
