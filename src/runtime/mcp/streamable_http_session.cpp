/*
 * Exchanges JSON-RPC messages with a server by HTTP POST. request() numbers the message, post()
 * sends it and turns HTTP outcomes into failure kinds, and the body is split into messages among
 * which reply_for() looks for the same id. Calls from several threads can overlap; the state they
 * share and change is the id counter and the session id, which post() attaches to requests and
 * refreshes from accepted responses.
 */
#include "runtime/mcp/streamable_http_session.h"

#include "core/http/proxied_client.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"

namespace corvexa::runtime::mcp {
namespace {

using Level = core::log::Level;
constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr int kUnauthorized = 401;

RpcFailure transport_failure(std::string message) {
  return RpcFailure{RpcFailure::Kind::Transport, std::move(message), std::nullopt};
}

// The JSON-RPC messages of an event-stream body: the joined "data:" lines of
// each event.
std::vector<std::string> event_payloads(std::string_view body) {
  std::vector<std::string> out;
  std::string data;
  bool has_data = false;
  const auto flush = [&] {
    // has_data separates an event with an empty "data:" line, which yields an empty payload, from
    // one without data, which yields nothing.
    if (has_data) out.push_back(std::move(data));
    data.clear();
    has_data = false;
  };
  while (!body.empty()) {
    const auto end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      flush();
      continue;
    }
    // Other fields and comment lines are skipped. The lines "data: {" and "data: }" before a blank
    // line lose one space each and become a single payload, joined by a newline.
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (has_data) data.push_back('\n');
    data.append(line);
    has_data = true;
  }
  // Keeps a last event whose closing blank line is absent.
  flush();
  return out;
}

// The reply to request `id` among `messages`.
std::expected<Json, RpcFailure> reply_for(std::uint64_t id, const std::vector<Json>& messages) {
  for (const Json& message : messages) {
    if (!message.is_object()) continue;
    const auto found = message.find("id");
    if (found == message.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() != id) continue;
    if (const auto error = message.find("error"); error != message.end()) {
      const auto text = error->is_object() ? error->find("message") : error->end();
      return std::unexpected(RpcFailure{RpcFailure::Kind::Remote,
                                        text != error->end() && text->is_string() ? text->get<std::string>()
                                                                                  : dump_json(*error),
                                        std::nullopt});
    }
    // A message with the right id but neither field, such as a server request that happens to use
    // the same number, is passed over and the search goes on.
    if (const auto result = message.find("result"); result != message.end()) return *result;
  }
  return std::unexpected(transport_failure("no reply to the request in the server's answer"));
}

}  // namespace

StreamableHttpSession::StreamableHttpSession(std::string url, core::http::Headers headers, std::string label)
    : url_(std::move(url)),
      headers_(std::move(headers)),
      label_(std::move(label)),
      client_(core::http::proxied_client()) {}

std::expected<core::http::Response, RpcFailure> StreamableHttpSession::post(const Json& message, Deadline deadline,
                                                                            std::stop_token stop) {
  core::http::Request request;
  request.method = core::http::Method::Post;
  request.url = url_;
  request.headers = headers_;
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "application/json, text/event-stream");
  {
    // The lock covers the copy of the id, not the exchange, so a slow request does not hold up
    // others.
    std::lock_guard lock(mutex_);
    if (session_id_) request.headers.emplace_back(std::string(kSessionHeader), *session_id_);
  }
  request.body = dump_json(message);
  request.max_body_bytes = kMaxHttpReplyBytes;
  request.deadline = deadline;
  auto response = client_->send(request, stop);
  if (!response) {
    const auto kind = response.error().kind;
    if (kind == core::http::HttpErrorKind::Timeout) {
      return std::unexpected(RpcFailure{RpcFailure::Kind::Timeout, response.error().display(), std::nullopt});
    }
    if (kind == core::http::HttpErrorKind::Cancelled) {
      return std::unexpected(RpcFailure{RpcFailure::Kind::Cancelled, response.error().display(), std::nullopt});
    }
    return std::unexpected(transport_failure(response.error().display()));
  }
  // Tested ahead of the general status check so that the server's challenge reaches the caller.
  if (response->status == kUnauthorized) {
    RpcFailure failure{RpcFailure::Kind::Unauthorized, "Auth required: HTTP 401 Unauthorized", std::nullopt};
    if (auto challenge = core::http::find_header(response->headers, "WWW-Authenticate")) {
      failure.www_authenticate = std::string(*challenge);
    }
    return std::unexpected(std::move(failure));
  }
  if (!response->is_success()) {
    return std::unexpected(transport_failure("HTTP status " + std::to_string(response->status)));
  }
  if (response->body_truncated) return std::unexpected(transport_failure("reply body exceeds the size cap"));
  // An error status has returned by now, so it cannot change the stored id. A response without the
  // header leaves the old id in place.
  if (auto id = core::http::find_header(response->headers, kSessionHeader)) {
    std::lock_guard lock(mutex_);
    session_id_ = std::string(*id);
  }
  return std::move(*response);
}

std::expected<Json, RpcFailure> StreamableHttpSession::request(std::string_view method, const Json& params,
                                                               Deadline deadline, std::stop_token stop) {
  const std::uint64_t id = next_id_++;
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  auto response = post(message, deadline, stop);
  if (!response) return std::unexpected(std::move(response.error()));
  const auto type = core::http::find_header(response->headers, "Content-Type");
  std::vector<Json> messages;
  // The prefix test accepts parameters, as in "text/event-stream; charset=utf-8". With another
  // type, or none, the whole body is one payload.
  const bool stream = type && core::ascii_lower(*type).starts_with("text/event-stream");
  for (const std::string& payload : stream ? event_payloads(response->body) : std::vector<std::string>{response->body}) {
    auto parsed = core::serde::parse_json_value(payload);
    // Unreadable payloads are skipped; if no other carries the reply, reply_for() reports a
    // transport failure. A batch array is flattened, so a body holding two replies in one array
    // gives two messages.
    if (!parsed) continue;
    if (parsed->is_array()) {
      for (Json& item : *parsed) messages.push_back(std::move(item));
    } else {
      messages.push_back(std::move(*parsed));
    }
  }
  return reply_for(id, messages);
}

void StreamableHttpSession::notify(std::string_view method) {
  const Json message = {{"jsonrpc", "2.0"}, {"method", method}};
  // The caller passes no deadline, so a limit of 30 seconds is set here, with a stop token that
  // cannot be triggered. The call lasts until post() returns, and a failure is logged rather than
  // reported.
  if (auto sent = post(message, std::chrono::steady_clock::now() + std::chrono::seconds(30), {}); !sent) {
    core::log::event(Level::Debug, "MCP notification not delivered", {{"server", label_}, {"error", sent.error().message}});
  }
}

}  // namespace corvexa::runtime::mcp
