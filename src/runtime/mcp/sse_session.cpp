#include "runtime/mcp/sse_session.h"

#include "core/http/proxied_client.h"
#include "core/http/status_text.h"
#include "core/log.h"
#include "core/serde/json_value.h"

namespace corvexa::runtime::mcp {
namespace {

using Level = core::log::Level;

RpcFailure failure(RpcFailure::Kind kind, std::string message) { return RpcFailure{kind, std::move(message), std::nullopt}; }

RpcFailure invalid(std::string_view why) {
  return failure(RpcFailure::Kind::Transport, "Invalid MCP SSE JSON-RPC response: " + std::string(why));
}

// A header value as text: empty when absent or holding bytes outside
// visible ASCII and tab.
std::string content_type_of(const core::http::Response& response) {
  const auto value = core::http::find_header(response.headers, "Content-Type");
  if (!value) return {};
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return {};
  }
  return std::string(*value);
}

core::http::Request post_of(const std::string& url, const core::http::Headers& headers, const Json& message) {
  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = url;
  request.headers = headers;
  if (!core::http::find_header(headers, "Content-Type")) request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump_json(message);
  return request;
}

}  // namespace

std::expected<Json, RpcFailure> sse_reply(std::string_view body, std::uint64_t id, std::string_view method) {
  auto parsed = core::serde::parse_json_value(body);
  if (!parsed) return std::unexpected(invalid(parsed.error().display()));
  if (!parsed->is_object()) return std::unexpected(invalid("the reply is not a JSON object"));
  const Json& reply = *parsed;
  const auto version = reply.find("jsonrpc");
  if (version == reply.end() || !version->is_string()) return std::unexpected(invalid("missing field `jsonrpc`"));
  std::optional<std::uint64_t> got;
  if (const auto found = reply.find("id"); found != reply.end() && !found->is_null()) {
    if (!found->is_number_unsigned()) return std::unexpected(invalid("`id` is not an unsigned integer"));
    got = found->get<std::uint64_t>();
  }
  const auto error = reply.find("error");
  const bool has_error = error != reply.end() && !error->is_null();
  if (has_error) {
    const auto code = error->is_object() ? error->find("code") : error->end();
    const auto message = error->is_object() ? error->find("message") : error->end();
    if (code == error->end() || !code->is_number_integer() || message == error->end() || !message->is_string()) {
      return std::unexpected(invalid("`error` needs an integer `code` and a text `message`"));
    }
  }
  if (got != id) {
    core::log::event(Level::Warn, "MCP SSE: JSON-RPC id mismatch \u2014 dropping response",
                     {{"expected", id}, {"got", got ? std::to_string(*got) : std::string("none")}, {"method", method}});
    return Json(nullptr);
  }
  if (has_error) {
    return std::unexpected(failure(RpcFailure::Kind::Remote,
                                   "JSON-RPC error " + std::to_string((*error)["code"].get<std::int64_t>()) + ": " +
                                       (*error)["message"].get<std::string>()));
  }
  const auto result = reply.find("result");
  return result == reply.end() ? Json(nullptr) : *result;
}

SseSession::SseSession(std::string url, core::http::Headers headers, std::string label)
    : url_(std::move(url)),
      headers_(std::move(headers)),
      label_(std::move(label)),
      client_(core::http::proxied_client()) {}

std::expected<Json, RpcFailure> SseSession::request(std::string_view method, const Json& params, Deadline deadline,
                                                    std::stop_token stop) {
  const std::uint64_t id = next_id_++;
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  core::log::event(Level::Debug, "MCP SSE request", {{"method", method}, {"id", id}});
  core::http::Request request = post_of(url_, headers_, message);
  request.deadline = deadline;
  request.max_body_bytes = kMaxSseReplyBytes;
  auto response = client_->send(request, stop);
  if (!response) {
    const auto kind = response.error().kind;
    if (kind == core::http::HttpErrorKind::TooLarge) {
      return std::unexpected(failure(RpcFailure::Kind::Transport,
                                     "Failed to read SSE response: MCP response body exceeds the " +
                                         std::to_string(kMaxSseReplyBytes) + "-byte cap \u2014 response aborted"));
    }
    const RpcFailure::Kind rpc_kind = kind == core::http::HttpErrorKind::Timeout     ? RpcFailure::Kind::Timeout
                                      : kind == core::http::HttpErrorKind::Cancelled ? RpcFailure::Kind::Cancelled
                                                                                     : RpcFailure::Kind::Transport;
    return std::unexpected(failure(rpc_kind, "MCP SSE request failed: " + response.error().display()));
  }
  if (!response->is_success()) {
    return std::unexpected(
        failure(RpcFailure::Kind::Transport, "MCP SSE returned " + core::http::status_with_reason(response->status)));
  }
  const std::string type = content_type_of(*response);
  if (type.find("application/json") == std::string::npos && type.find("text/event-stream") == std::string::npos) {
    return std::unexpected(failure(RpcFailure::Kind::Transport, "MCP SSE response has unexpected Content-Type: " +
                                                                    dump_json(Json(type)) +
                                                                    "; expected application/json or text/event-stream"));
  }
  return sse_reply(response->body, id, method);
}

void SseSession::notify(std::string_view method) {
  const Json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", Json::object()}};
  core::http::Request request = post_of(url_, headers_, message);
  request.deadline = std::chrono::steady_clock::now() + kSseNotifyLimit;
  request.max_body_bytes = kMaxSseReplyBytes;
  (void)client_->send(request, {});
}

}  // namespace corvexa::runtime::mcp
