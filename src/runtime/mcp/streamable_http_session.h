#pragma once

// An MCP session over streamable HTTP: each JSON-RPC message is POSTed to the
// server's endpoint, which answers with one JSON reply or with an event
// stream that carries it. The session id the server hands out is sent back
// on every later request. Safe to use from several threads.

#include <memory>
#include <mutex>

#include "core/http/http_client.h"
#include "runtime/mcp/mcp_session.h"

namespace corvexa::runtime::mcp {

// The largest reply body accepted from a server.
inline constexpr std::size_t kMaxHttpReplyBytes = 16 * 1024 * 1024;

class StreamableHttpSession final : public McpSession {
 public:
  // `headers` are sent with every request (the entry's lines and the bearer
  // token, when there is one).
  StreamableHttpSession(std::string url, core::http::Headers headers, std::string label);

  std::expected<Json, RpcFailure> request(std::string_view method, const Json& params, Deadline deadline,
                                          std::stop_token stop) override;
  void notify(std::string_view method) override;

 private:
  std::expected<core::http::Response, RpcFailure> post(const Json& message, Deadline deadline,
                                                       std::stop_token stop);

  // Constant after construction
  const std::string url_;
  const core::http::Headers headers_;
  const std::string label_;
  const std::unique_ptr<core::http::HttpClient> client_;

  std::atomic<std::uint64_t> next_id_{1};
  std::mutex mutex_;
  std::optional<std::string> session_id_;  // guarded by mutex_
};

}  // namespace corvexa::runtime::mcp
