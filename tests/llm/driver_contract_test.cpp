// The driver contract: the records' defaults, the response text, the shared
// lists of a request and the default streaming of a driver without a
// streaming protocol.

#include "llm/llm_driver.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "llm/driver_config.h"

namespace corvexa::llm {
namespace {

using types::ContentBlock;

// A driver with only a blocking answer: the contract's default stream applies.
class BlockingOnlyDriver : public LlmDriver {
 public:
  explicit BlockingOnlyDriver(CompletionResult answer) : answer_(std::move(answer)) {}
  CompletionResult complete(CompletionRequest request) override {
    ++calls;
    last_model = request.model;
    return answer_;
  }
  int calls = 0;
  std::string last_model;

 private:
  CompletionResult answer_;
};

ContentBlock text_block(std::string text) { return ContentBlock::Text{std::move(text), std::nullopt}; }
ContentBlock thinking_block(std::string text) { return ContentBlock::Thinking{std::move(text), std::nullopt}; }

CompletionResponse response_with(std::vector<ContentBlock> content) {
  CompletionResponse r;
  r.content = std::move(content);
  r.stop_reason = StopReason::ToolUse;
  r.usage = {10, 20, 3, 4};
  return r;
}

std::vector<StreamEvent> drain(StreamReceiver& rx) {
  std::vector<StreamEvent> events;
  while (auto e = rx.receive()) events.push_back(std::move(*e));
  return events;
}

TEST(CompletionResponse, TextJoinsTextBlocksOnly) {
  const auto r = response_with({text_block("Hello, "), thinking_block("hmm"),
                                ContentBlock::ToolUse{.id = "t1", .name = "shell", .input = Json::object(), .provider_metadata = std::nullopt}, text_block("world")});
  EXPECT_EQ(r.text(), "Hello, world");
  EXPECT_EQ(CompletionResponse{}.text(), "");
}

TEST(CompletionRequest, DefaultsAndSharedLists) {
  const CompletionRequest r;
  EXPECT_EQ(r.model, "");
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(r.tools.empty());
  EXPECT_EQ(r.sampling.max_tokens, 0u);
  EXPECT_EQ(r.sampling.temperature, 0.0F);
  EXPECT_FALSE(r.prompt_caching);
  EXPECT_FALSE(r.system || r.sampling.top_p || r.sampling.frequency_penalty || r.sampling.presence_penalty || r.sampling.top_k || r.sampling.min_p ||
               r.sampling.repeat_penalty || r.thinking || r.response_format || r.extra_params || r.timeout_secs ||
               r.radur_id || r.session_id || r.step_id || r.sender_user_id || r.sender_channel ||
               r.sender_chat_id || r.sender_account_id || r.prompt_cache_strategy || r.cache_ttl);
  EXPECT_EQ(r.reasoning_echo_policy, types::ReasoningEchoPolicy::None);

  CompletionRequest original;
  original.messages = std::vector{types::Message::user("hi")};
  CompletionRequest attempt = original;
  EXPECT_TRUE(attempt.messages.shares_with(original.messages));
  // A change to one copy's history never shows through the other.
  attempt.messages.mutate().push_back(types::Message::assistant("hello"));
  EXPECT_FALSE(attempt.messages.shares_with(original.messages));
  EXPECT_EQ(original.messages.size(), 1u);
  EXPECT_EQ(attempt.messages.size(), 2u);
  // A list that holds its vector alone changes it in place.
  const auto* before = &attempt.messages.get();
  attempt.messages.mutate().pop_back();
  EXPECT_EQ(&attempt.messages.get(), before);
  EXPECT_EQ(attempt.messages, original.messages);
}

TEST(DriverConfig, Defaults) {
  const DriverConfig c;
  EXPECT_EQ(c.provider, "");
  EXPECT_FALSE(c.api_key || c.base_url || c.mcp_bridge || c.proxy_url || c.request_timeout_secs);
  EXPECT_EQ(c.vertex_ai, types::VertexAiConfig{});
  EXPECT_EQ(c.azure_openai, types::AzureOpenAiConfig{});
  EXPECT_TRUE(c.skip_permissions);
  EXPECT_TRUE(c.emit_caller_trace_headers);
  EXPECT_EQ(c.message_timeout_secs, 300u);
  EXPECT_EQ(c.max_retries, 3u);
}

TEST(LlmDriver, DefaultAnswersOfTheContract) {
  BlockingOnlyDriver driver(CompletionResponse{});
  EXPECT_TRUE(driver.is_configured());
  EXPECT_EQ(driver.family(), DriverFamily::Other);
  EXPECT_FALSE(driver.is_coding_radur());
  EXPECT_EQ(name_of(DriverFamily::OpenAI), "OpenAi");
}

TEST(DefaultStream, SendsTheWholeTextThenCompletion) {
  auto answer = response_with({text_block("a"), thinking_block("x"), text_block("b")});
  BlockingOnlyDriver driver(answer);
  auto [tx, rx] = core::bounded_channel<StreamEvent>(1);  // the driver must wait for the reader
  CompletionResult result;
  std::jthread worker([&, tx = std::move(tx)]() mutable {
    CompletionRequest request;
    request.model = "m";
    result = driver.stream(std::move(request), std::move(tx));
  });
  const auto events = drain(rx);
  worker.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, answer);
  EXPECT_EQ(driver.last_model, "m");
  EXPECT_EQ(events, (std::vector<StreamEvent>{StreamEvent::TextDelta{"ab"},
                                              StreamEvent::ContentComplete{StopReason::ToolUse, {10, 20, 3, 4}}}));
}

TEST(DefaultStream, ToolCallsOnlyGiveNoTextDelta) {
  auto answer = response_with({ContentBlock::ToolUse{.id = "t1", .name = "shell", .input = Json{{"cmd", "ls"}}, .provider_metadata = std::nullopt}});
  answer.tool_calls = {types::ToolCall{"t1", "shell", Json{{"cmd", "ls"}}}};
  BlockingOnlyDriver driver(answer);
  auto [tx, rx] = core::bounded_channel<StreamEvent>(8);
  auto result = driver.stream({}, std::move(tx));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->tool_calls, answer.tool_calls);
  EXPECT_EQ(drain(rx), (std::vector<StreamEvent>{StreamEvent::ContentComplete{StopReason::ToolUse, {10, 20, 3, 4}}}));
}

TEST(DefaultStream, FailingCompleteSendsNothing) {
  BlockingOnlyDriver driver(std::unexpected(LlmError::api(500, "boom")));
  auto [tx, rx] = core::bounded_channel<StreamEvent>(8);
  auto result = driver.stream({}, std::move(tx));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), LlmError::api(500, "boom"));
  EXPECT_TRUE(drain(rx).empty());
}

TEST(DefaultStream, GoneReceiverStillAsksTheProvider) {
  BlockingOnlyDriver driver(response_with({text_block("lost")}));
  auto [tx, rx] = core::bounded_channel<StreamEvent>(8);
  rx.close();
  auto result = driver.stream({}, std::move(tx));
  EXPECT_EQ(driver.calls, 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "HTTP error: stream receiver dropped");
}

TEST(DefaultStream, StopTokenEndsAWaitingSend) {
  BlockingOnlyDriver driver(response_with({text_block("t")}));
  auto [tx, rx] = core::bounded_channel<StreamEvent>(1);
  std::stop_source stop;
  CompletionRequest request;
  request.stop = stop.get_token();
  std::jthread stopper([&stop] { stop.request_stop(); });
  // The text fits; the completion event waits for room until the stop.
  auto result = driver.stream(request, std::move(tx));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "HTTP error: request cancelled");
}

TEST(StreamEvent, OutputKindsAndDeepCopies) {
  EXPECT_TRUE(StreamEvent(StreamEvent::TextDelta{"x"}).carries_output());
  EXPECT_TRUE(StreamEvent(StreamEvent::ToolExecutionResult{"shell", "ok", false}).carries_output());
  EXPECT_TRUE(StreamEvent(StreamEvent::ContentComplete{}).carries_output());
  EXPECT_FALSE(StreamEvent(StreamEvent::PhaseChange{"thinking", std::nullopt}).carries_output());
  EXPECT_FALSE(StreamEvent(StreamEvent::OwnerNotice{"note"}).carries_output());

  StreamEvent original = StreamEvent::ToolUseEnd{"t1", "shell", Json{{"cmd", "ls"}}};
  StreamEvent copy = original;
  std::get<StreamEvent::ToolUseEnd>(copy.value).input["cmd"] = "rm";
  EXPECT_EQ(original.get_if<StreamEvent::ToolUseEnd>()->input["cmd"], "ls");
}

}  // namespace
}  // namespace corvexa::llm
