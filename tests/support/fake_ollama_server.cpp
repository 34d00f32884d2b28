/*
 * Renders a FakeOllamaReply as one chat object or as newline-delimited JSON, one object a line,
 * and queues it on the inherited server. The arriving request picks the form through wants_stream.
 * The stream fault matters only to the line form; a request that does not stream gets the whole
 * object regardless.
 */
#include "support/fake_ollama_server.h"

#include <fmt/format.h>

#include "support/fake_native_wire.h"

namespace corvexa::testing {
namespace {


Json tool_calls_json(const FakeOllamaReply& reply) {
  Json calls = Json::array();
  for (const auto& call : reply.tool_calls) {
    calls.push_back({{"function", {{"name", call.name}, {"arguments", call.arguments}}}});
  }
  return calls;
}

}  // namespace

std::string FakeOllamaServer::root_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

Json FakeOllamaServer::chat_body(const FakeOllamaReply& reply) {
  Json message = {{"role", "assistant"}, {"content", reply.text}};
  if (!reply.thinking.empty()) message["thinking"] = reply.thinking;
  if (!reply.tool_calls.empty()) message["tool_calls"] = tool_calls_json(reply);
  // The model name is fixed, whatever model the request asked for.
  return {{"model", "llama3"},
          {"message", message},
          {"done", true},
          {"done_reason", "stop"},
          {"prompt_eval_count", reply.prompt_tokens},
          {"eval_count", reply.eval_count}};
}

std::string FakeOllamaServer::ndjson(const FakeOllamaReply& reply, OllamaStreamFault fault) {
  std::string out;
  auto line = [&](const Json& j) { out += j.dump() + "\n"; };
  if (!reply.thinking.empty()) line({{"message", {{"role", "assistant"}, {"content", ""}, {"thinking", reply.thinking}}}, {"done", false}});
  const std::size_t half = char_boundary(reply.text, reply.text.size() / 2);
  // Empty halves are sent too, so an empty text still produces two lines with empty content before
  // any tool calls.
  for (const std::string part : {reply.text.substr(0, half), reply.text.substr(half)}) {
    line({{"message", {{"role", "assistant"}, {"content", part}}}, {"done", false}});
  }
  if (!reply.tool_calls.empty()) {
    line({{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", tool_calls_json(reply)}}}, {"done", false}});
  }
  // The content lines are complete at this point, but the stream ends without "done": true, the
  // done reason or the token counts.
  if (fault == OllamaStreamFault::NoDoneLine) return out;
  line({{"message", {{"role", "assistant"}, {"content", ""}}},
        {"done", true},
        {"done_reason", "stop"},
        {"prompt_eval_count", reply.prompt_tokens},
        {"eval_count", reply.eval_count}});
  // Removes just the last "\n". The closing object is still whole, so a reader must parse the text
  // left over when the input ends.
  if (fault == OllamaStreamFault::NoFinalLineFeed) out.pop_back();
  return out;
}

void FakeOllamaServer::enqueue_reply(FakeOllamaReply reply, OllamaStreamFault fault) {
  enqueue_responder([reply = std::move(reply), fault](const RecordedRequest& request) {
    if (!wants_stream(request)) return json_reply(200, chat_body(reply));
    return streamed_reply("application/x-ndjson", ndjson(reply, fault));
  });
}

}  // namespace corvexa::testing
