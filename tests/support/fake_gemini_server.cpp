/*
 * Turns a scripted FakeGeminiReply into Gemini wire shapes and queues it on the inherited
 * recording server. The form is chosen only when the request arrives: wants_stream picks the event
 * stream or the single JSON body, so one scripted reply can serve either endpoint. Both forms are
 * put together from the same small builders, which keeps candidates, calls and usage alike in
 * each.
 */
#include "support/fake_gemini_server.h"

#include <fmt/format.h>

#include "support/fake_native_wire.h"

namespace corvexa::testing {
namespace {

Json candidate(Json parts, std::optional<std::string> finish) {
  Json c = {{"content", {{"role", "model"}, {"parts", std::move(parts)}}}};
  // Events before the last one pass nullopt, so the finish reason appears just once in a stream,
  // on its closing event.
  if (finish) c["finishReason"] = *finish;
  return c;
}

Json usage(const FakeGeminiReply& reply) {
  return {{"promptTokenCount", reply.prompt_tokens}, {"candidatesTokenCount", reply.candidates_tokens}};
}

Json call_parts(const FakeGeminiReply& reply) {
  Json parts = Json::array();
  for (const auto& call : reply.calls) parts.push_back({{"functionCall", {{"name", call.name}, {"args", call.args}}}});
  return parts;
}

std::string data_event(const Json& chunk) { return "data: " + chunk.dump() + "\r\n\r\n"; }

}  // namespace

std::string FakeGeminiServer::root_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

Json FakeGeminiServer::reply_body(const FakeGeminiReply& reply) {
  Json parts = Json::array();
  if (!reply.thought.empty()) parts.push_back({{"text", reply.thought}, {"thought", true}});
  if (!reply.text.empty()) parts.push_back({{"text", reply.text}});
  for (const Json& call : call_parts(reply)) parts.push_back(call);
  return {{"candidates", Json::array({candidate(parts, reply.finish_reason)})}, {"usageMetadata", usage(reply)}};
}

std::string FakeGeminiServer::event_stream(const FakeGeminiReply& reply) {
  std::string out;
  if (!reply.thought.empty()) {
    out += data_event({{"candidates", Json::array({candidate(Json::array({{{"text", reply.thought}, {"thought", true}}}),
                                                             std::nullopt)})}});
  }
  const std::size_t half = char_boundary(reply.text, reply.text.size() / 2);
  for (const std::string part : {reply.text.substr(0, half), reply.text.substr(half)}) {
    // A text of one ASCII character has half 0 (1 / 2), so its first piece is empty and skipped;
    // an empty text sends no text event.
    if (part.empty()) continue;
    out += data_event({{"candidates", Json::array({candidate(Json::array({{{"text", part}}}), std::nullopt)})}});
  }
  if (!reply.calls.empty()) {
    out += data_event({{"candidates", Json::array({candidate(call_parts(reply), std::nullopt)})}});
  }
  // Sent whatever the reply holds, with an empty parts array, so even an empty reply streams one
  // event carrying finish reason and usage.
  out += data_event({{"candidates", Json::array({candidate(Json::array(), reply.finish_reason)})},
                     {"usageMetadata", usage(reply)}});
  return out;
}

void FakeGeminiServer::enqueue_reply(FakeGeminiReply reply) {
  // The responder owns the reply, because it runs long after this call has returned.
  enqueue_responder([reply = std::move(reply)](const RecordedRequest& request) {
    if (!wants_stream(request)) return json_reply(200, reply_body(reply));
    return streamed_reply("text/event-stream", event_stream(reply));
  });
}

void FakeGeminiServer::enqueue_error(int status, std::string message, std::string status_text) {
  enqueue(json_reply(status, {{"error", {{"code", status}, {"message", std::move(message)}, {"status", std::move(status_text)}}}}));
}

}  // namespace corvexa::testing
