/*
 * Builds Anthropic replies as one JSON message or as a stream of events, and queues them on the
 * recording server. Both shapes come from the same FakeAnthropicReply and list its blocks in the
 * same order: thinking, text, tool uses. The choice between them waits until a request arrives,
 * since only the request says whether it wants a stream. Faults change the streamed shape alone.
 */
#include "support/fake_anthropic_server.h"

#include <fmt/format.h>

#include "support/fake_native_wire.h"

namespace corvexa::testing {
namespace {

// Shared by both shapes, so a streamed thinking block carries the same signature as a blocking
// one.
constexpr std::string_view kThinkingSignature = "sig-fake";

// The separator ends the event. The break between the event and data lines stays "\n" even when
// the separator is CRLF, so such a stream mixes both line endings.
std::string event(std::string_view type, const Json& data, std::string_view separator) {
  return fmt::format("event: {}\ndata: {}{}", type, data.dump(), separator);
}

}  // namespace

std::string FakeAnthropicServer::root_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

Json FakeAnthropicServer::message_body(const FakeAnthropicReply& reply) {
  Json content = Json::array();
  if (reply.thinking) {
    content.push_back({{"type", "thinking"}, {"thinking", *reply.thinking}, {"signature", kThinkingSignature}});
  }
  if (!reply.text.empty()) content.push_back({{"type", "text"}, {"text", reply.text}});
  // input_json must hold valid JSON, as it is parsed into an object here; the stream sends it as
  // raw text instead.
  for (const auto& use : reply.tool_uses) {
    content.push_back({{"type", "tool_use"}, {"id", use.id}, {"name", use.name}, {"input", Json::parse(use.input_json)}});
  }
  return {{"id", "msg_fake"},
          {"type", "message"},
          {"role", "assistant"},
          {"content", content},
          {"stop_reason", reply.tool_uses.empty() ? "end_turn" : "tool_use"},
          {"usage",
           {{"input_tokens", reply.input_tokens},
            {"output_tokens", reply.output_tokens},
            {"cache_read_input_tokens", reply.cache_read_tokens}}}};
}

std::string FakeAnthropicServer::event_stream(const FakeAnthropicReply& reply, AnthropicStreamFault fault) {
  const std::string_view sep = fault == AnthropicStreamFault::CrlfSeparators ? "\r\n\r\n" : "\n\n";
  std::string out = event("message_start",
                          {{"type", "message_start"},
                           {"message",
                            {{"id", "msg_fake"},
                             {"usage", {{"input_tokens", reply.input_tokens},
                                        {"cache_read_input_tokens", reply.cache_read_tokens}}}}}},
                          sep);
  // Counts only the blocks that are sent: with thinking, text and two tool uses they get 0, 1, 2
  // and 3, and without thinking the text moves to 0.
  int index = 0;
  if (reply.thinking) {
    out += event("content_block_start",
                 {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "thinking"}, {"thinking", ""}}}},
                 sep);
    out += event("content_block_delta",
                 {{"index", index}, {"delta", {{"type", "thinking_delta"}, {"thinking", *reply.thinking}}}}, sep);
    out += event("content_block_delta",
                 {{"index", index}, {"delta", {{"type", "signature_delta"}, {"signature", kThinkingSignature}}}}, sep);
    out += event("content_block_stop", {{"index", index}}, sep);
    ++index;
  }
  if (!reply.text.empty()) {
    out += event("content_block_start",
                 {{"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}, sep);
    // Each half is dumped as JSON by itself, and a half ending inside a UTF-8 character would not
    // be valid text, so the byte midpoint goes through char_boundary first.
    const std::size_t half = char_boundary(reply.text, reply.text.size() / 2);
    out += event("content_block_delta",
                 {{"index", index}, {"delta", {{"type", "text_delta"}, {"text", reply.text.substr(0, half)}}}}, sep);
    // Leaves the text block open, with half its text sent and no closing events. A reply with
    // empty text never gets here and streams to its normal end.
    if (fault == AnthropicStreamFault::OverloadedEvent) {
      return out + event("error", {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}},
                         sep);
    }
    out += event("content_block_delta",
                 {{"index", index}, {"delta", {{"type", "text_delta"}, {"text", reply.text.substr(half)}}}}, sep);
    out += event("content_block_stop", {{"index", index}}, sep);
    ++index;
  }
  for (const auto& use : reply.tool_uses) {
    out += event("content_block_start",
                 {{"index", index},
                  {"content_block", {{"type", "tool_use"}, {"id", use.id}, {"name", use.name}, {"input", Json::object()}}}},
                 sep);
    // The fragments need not be valid JSON alone: {"a":1} has 7 bytes and is cut into {"a and
    // ":1}, so a reader must join them before parsing.
    const std::size_t half = use.input_json.size() / 2;
    for (const std::string part : {use.input_json.substr(0, half), use.input_json.substr(half)}) {
      out += event("content_block_delta",
                   {{"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", part}}}}, sep);
    }
    out += event("content_block_stop", {{"index", index}}, sep);
    ++index;
  }
  // All content blocks are closed by now; what the reader misses is the stop reason, the output
  // token count and message_stop.
  if (fault == AnthropicStreamFault::CutBeforeMessageDelta) return out;
  out += event("message_delta",
               {{"type", "message_delta"},
                {"delta", {{"stop_reason", reply.tool_uses.empty() ? "end_turn" : "tool_use"}}},
                {"usage", {{"output_tokens", reply.output_tokens}}}},
               sep);
  out += event("message_stop", {{"type", "message_stop"}}, sep);
  return out;
}

Json FakeAnthropicServer::error_body(std::string type, std::string message) {
  return {{"type", "error"}, {"error", {{"type", std::move(type)}, {"message", std::move(message)}}}};
}

void FakeAnthropicServer::enqueue_reply(FakeAnthropicReply reply, AnthropicStreamFault fault) {
  // The responder owns its copy of the reply, because it runs later, when the request comes in. A
  // blocking request gets the whole message whatever the fault.
  enqueue_responder([reply = std::move(reply), fault](const RecordedRequest& request) {
    if (!wants_stream(request)) return json_reply(200, message_body(reply));
    return streamed_reply("text/event-stream", event_stream(reply, fault));
  });
}

void FakeAnthropicServer::enqueue_limited(int status, std::optional<std::string> retry_after) {
  // Only 529 gives the overloaded body; any other status, not just 429, gets the rate limit one.
  Reply reply = json_reply(status, error_body(status == 529 ? "overloaded_error" : "rate_limit_error",
                                              status == 529 ? "Overloaded" : "Number of requests has exceeded your rate limit"));
  if (retry_after) reply.headers.emplace_back("Retry-After", *retry_after);
  enqueue(std::move(reply));
}

void FakeAnthropicServer::enqueue_error(int status, std::string type, std::string message) {
  enqueue(json_reply(status, error_body(std::move(type), std::move(message))));
}

}  // namespace corvexa::testing
