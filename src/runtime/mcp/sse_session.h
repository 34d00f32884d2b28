#pragma once

// An MCP session over the legacy "sse" transport as this client speaks it:
// every JSON-RPC message is one POST to the configured URL, and the body of
// that POST's reply holds the one JSON-RPC response (no event stream is
// kept open). A reply whose id is not the request's is dropped: the request
// then has no result, which request() answers as JSON null. Safe to use
// from several threads.

#include <atomic>
#include <memory>

#include "core/http/http_client.h"
#include "runtime/mcp/mcp_session.h"

namespace corvexa::runtime::mcp {

// The largest reply body read from an SSE server.
inline constexpr std::size_t kMaxSseReplyBytes = 16 * 1024 * 1024;
// How long a notification may take.
inline constexpr std::chrono::seconds kSseNotifyLimit{30};

class SseSession final : public McpSession {
 public:
  SseSession(std::string url, core::http::Headers headers, std::string label);

  // The result, JSON null when the reply carried none or was dropped.
  std::expected<Json, RpcFailure> request(std::string_view method, const Json& params, Deadline deadline,
                                          std::stop_token stop) override;
  void notify(std::string_view method) override;

 private:
  // Constant after construction
  const std::string url_;
  const core::http::Headers headers_;
  const std::string label_;
  const std::unique_ptr<core::http::HttpClient> client_;

  std::atomic<std::uint64_t> next_id_{1};
};

// Reads one reply body as the response to request `id`: its result (null
// when absent or when the id does not match), or the failure's text.
std::expected<Json, RpcFailure> sse_reply(std::string_view body, std::uint64_t id, std::string_view method);

}  // namespace corvexa::runtime::mcp
