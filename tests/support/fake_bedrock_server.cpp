/*
 * Builds replies in the shape of Bedrock's Converse API and queues them on the recording server.
 * Successful replies go through converse_body(), which tests can also call directly; failures
 * carry only a message and an optional Retry-After header.
 */
#include "support/fake_bedrock_server.h"

#include <fmt/format.h>

namespace corvexa::testing {

std::string FakeBedrockServer::root_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

Json FakeBedrockServer::converse_body(const std::string& text, const std::vector<FakeBedrockToolUse>& tool_uses,
                                      const std::string& stop_reason) {
  Json content = Json::array();
  // Empty text adds no block, so a reply of tool uses alone starts with its first toolUse.
  if (!text.empty()) content.push_back({{"text", text}});
  for (const auto& use : tool_uses) {
    content.push_back({{"toolUse", {{"toolUseId", use.id}, {"name", use.name}, {"input", use.input}}}});
  }
  // The stop reason is not derived from tool_uses: a caller scripting tool uses has to pass a
  // fitting one. The token counts are fixed, so tests can compare against them.
  return {{"output", {{"message", {{"role", "assistant"}, {"content", content}}}}},
          {"stopReason", stop_reason},
          {"usage", {{"inputTokens", 10}, {"outputTokens", 4}, {"cacheReadInputTokens", 100}, {"cacheWriteInputTokens", 5}}}};
}

void FakeBedrockServer::enqueue_converse(std::string text, std::vector<FakeBedrockToolUse> tool_uses,
                                         std::string stop_reason) {
  enqueue_json(converse_body(text, tool_uses, stop_reason));
}

void FakeBedrockServer::enqueue_failure(int status, std::string message, std::optional<std::string> retry_after) {
  Reply reply = json_reply(status, {{"message", std::move(message)}});
  if (retry_after) reply.headers.emplace_back("Retry-After", *retry_after);
  enqueue(std::move(reply));
}

}  // namespace corvexa::testing
