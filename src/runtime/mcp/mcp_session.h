#pragma once

// One initialised MCP session over a transport that carries JSON-RPC 2.0
// (a child's standard streams, or streamable HTTP): requests with replies,
// notifications, and the server's initialize result. Implementations are
// safe to use from several threads; requests block their caller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"

namespace corvexa::runtime::mcp {

// The protocol revision the client asks for, and its name and version.
inline constexpr std::string_view kMcpProtocolVersion = "2024-11-05";
inline constexpr std::string_view kMcpClientName = "corvexa";

// Why one JSON-RPC request got no result.
struct RpcFailure {
  enum class Kind : std::uint8_t {
    Remote,     // the server answered with a JSON-RPC error
    Transport,  // sending failed, the transport closed, or the reply was unusable
    Timeout,    // the deadline passed
    Cancelled,  // the caller's stop was requested
    Unauthorized,  // HTTP 401; `www_authenticate` holds the challenge
  };
  Kind kind = Kind::Transport;
  std::string message;
  std::optional<std::string> www_authenticate;
};

// The failure of one tool call: its whole text, and whether it happened at
// the transport level (unreachable, broken off, timed out) rather than being
// refused locally or answered with an error.
struct McpCallError {
  std::string message;
  bool is_transport = false;

  static McpCallError call(std::string message) { return {std::move(message), false}; }
  static McpCallError transport(std::string message) { return {std::move(message), true}; }
  const std::string& display() const { return message; }
};

using Deadline = std::chrono::steady_clock::time_point;

class McpSession {
 public:
  virtual ~McpSession() = default;

  // Blocking. Sends `method` with `params` (an object, or null for none) and
  // waits for its result until `deadline` or `stop`.
  virtual std::expected<Json, RpcFailure> request(std::string_view method, const Json& params, Deadline deadline,
                                                  std::stop_token stop) = 0;
  // Blocking for the write only. A failure is logged, never raised.
  virtual void notify(std::string_view method) = 0;

  // The server's initialize result, once the handshake has run.
  const Json& initialize_result() const { return initialize_result_; }
  // Runs the handshake: "initialize" (announcing roots when `with_roots`),
  // then "notifications/initialized". The failure keeps its kind, so a
  // server's 401 challenge reaches the caller.
  std::expected<void, RpcFailure> initialize(bool with_roots, Deadline deadline);

 private:
  Json initialize_result_;
};

// Every tool the server lists, following "nextCursor" to the last page
// (at most kMaxToolPages pages), within `deadline`.
inline constexpr std::size_t kMaxToolPages = 1000;
std::expected<Json, RpcFailure> list_all_tools(McpSession& session, Deadline deadline);

// {"jsonrpc": "2.0", "id": id or null, "result": result}, keys in that order.
Json make_response(std::optional<Json> id, Json result);
// {"jsonrpc": "2.0", "id": id or null, "error": {"code": code, "message": message}}.
Json make_error(std::optional<Json> id, std::int64_t code, std::string_view message);

// The JSON-RPC codes the client answers a server's own requests with.
inline constexpr std::int64_t kMethodNotFound = -32601;

}  // namespace corvexa::runtime::mcp
