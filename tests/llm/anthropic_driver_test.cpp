// The Anthropic messages driver: the request bodies it builds (a golden table),
// the blocking and streamed calls against a scripted server, and the faults
// of a stream (cut off, an error event, split chunks).

#include <gtest/gtest.h>

#include "core/sync.h"
#include "llm/anthropic/anthropic_driver.h"
#include "llm/anthropic/anthropic_request.h"
#include "llm/shared_rate_guard.h"
#include "support/fake_anthropic_server.h"
#include "support/message_builders.h"
#include "support/driver_stream.h"
#include "support/scoped_home.h"

namespace corvexa::llm::anthropic {
namespace {

using testing::run_stream;
using testing::AnthropicStreamFault;
using testing::FakeAnthropicReply;
using testing::FakeAnthropicServer;
using types::ContentBlock;
using types::Message;
using types::Role;

CompletionRequest base_request(std::string model = "claude-sonnet-4-5") {
  CompletionRequest r;
  r.model = std::move(model);
  r.sampling.max_tokens = 1000;
  r.sampling.temperature = 0.7F;
  r.messages = std::vector<Message>{Message::user("Hello")};
  return r;
}

std::vector<types::ToolDefinition> three_tools() {
  return {{"a", "first", Json{{"type", "object"}}}, {"b", "second", Json{{"type", "object"}}},
          {"c", "third", Json{{"type", "object"}}}};
}

struct BodyCase {
  std::string label;
  std::function<void(CompletionRequest&)> setup;
  Json expected;  // the whole body
};

const Json kEphemeral = {{"type", "ephemeral"}};

TEST(AnthropicRequest, BodiesMatchTheGoldenTable) {
  const std::vector<BodyCase> cases = {
      {"plain text with temperature", [](CompletionRequest&) {},
       Json::parse(R"({"model":"claude-sonnet-4-5","max_tokens":1000,
                       "messages":[{"role":"user","content":"Hello"}],"temperature":0.7})")},
      {"json format without a system prompt becomes the system text",
       [](CompletionRequest& r) { r.response_format = types::ResponseFormat{types::ResponseFormat::Json{}}; },
       Json::parse(R"({"model":"claude-sonnet-4-5","max_tokens":1000,
         "system":"IMPORTANT: You MUST respond with valid JSON only. Do not include any text outside the JSON object.",
         "messages":[{"role":"user","content":"Hello"}],"temperature":0.7})")},
      {"budget thinking raises the limit and drops sampling",
       [](CompletionRequest& r) {
         r.sampling.max_tokens = 2000;
         r.thinking = types::ThinkingConfig{4000, false, std::nullopt};
       },
       Json::parse(R"({"model":"claude-sonnet-4-5","max_tokens":5024,
         "messages":[{"role":"user","content":"Hello"}],"thinking":{"type":"enabled","budget_tokens":4000}})")},
      {"adaptive thinking with an effort",
       [](CompletionRequest& r) {
         r.model = "claude-opus-4-7";
         r.thinking = types::ThinkingConfig{2048, false, types::ReasoningMode::High};
       },
       Json::parse(R"({"model":"claude-opus-4-7","max_tokens":1000,
         "messages":[{"role":"user","content":"Hello"}],"thinking":{"type":"adaptive"},
         "output_config":{"effort":"high"}})")},
      {"a model without sampling parameters never gets them",
       [](CompletionRequest& r) {
         r.model = "claude-opus-4-7";
         r.sampling.top_k = 5;
       },
       Json::parse(R"({"model":"claude-opus-4-7","max_tokens":1000,"messages":[{"role":"user","content":"Hello"}]})")},
      {"top_p replaces temperature; a budget below 1024 is no thinking",
       [](CompletionRequest& r) {
         r.model = "gpt-4o";
         r.sampling.top_p = 0.5F;
         r.thinking = types::ThinkingConfig{1023, false, std::nullopt};
       },
       Json::parse(R"({"model":"gpt-4o","max_tokens":1000,"messages":[{"role":"user","content":"Hello"}],"top_p":0.5})")},
      {"an explicit-disable model says disabled; zero output limit is 8192",
       [](CompletionRequest& r) {
         r.model = "claude-opus-5";
         r.sampling.max_tokens = 0;
       },
       Json::parse(R"({"model":"claude-opus-5","max_tokens":8192,"messages":[{"role":"user","content":"Hello"}],
                       "thinking":{"type":"disabled"}})")},
      {"default cache plan: system, last tool and two messages",
       [](CompletionRequest& r) {
         r.prompt_caching = true;
         r.system = "Be brief.";
         r.tools = three_tools();
         r.messages = std::vector<Message>{Message::user("1"), Message::assistant("2"), Message::user("3"),
                                           Message::assistant("4"), Message::user("5")};
         r.sampling.temperature = 1.0F;
       },
       Json{{"model", "claude-sonnet-4-5"},
            {"max_tokens", 1000},
            {"system", Json::array({{{"type", "text"}, {"text", "Be brief."}, {"cache_control", kEphemeral}}})},
            {"messages",
             Json::array({{{"role", "user"}, {"content", "1"}},
                          {{"role", "assistant"}, {"content", "2"}},
                          {{"role", "user"}, {"content", "3"}},
                          {{"role", "assistant"},
                           {"content", Json::array({{{"type", "text"}, {"text", "4"}, {"cache_control", kEphemeral}}})}},
                          {{"role", "user"},
                           {"content", Json::array({{{"type", "text"}, {"text", "5"}, {"cache_control", kEphemeral}}})}}})},
            {"tools", Json::array({{{"name", "a"}, {"description", "first"}, {"input_schema", {{"type", "object"}}}},
                                   {{"name", "b"}, {"description", "second"}, {"input_schema", {{"type", "object"}}}},
                                   {{"name", "c"},
                                    {"description", "third"},
                                    {"input_schema", {{"type", "object"}}},
                                    {"cache_control", kEphemeral}}})},
            {"temperature", 1.0}}},
      {"system_only with the one-hour lifetime marks only the system",
       [](CompletionRequest& r) {
         r.prompt_caching = true;
         r.cache_ttl = "1h";
         r.prompt_cache_strategy = types::PromptCacheStrategy::system_only();
         r.system = "S";
         r.tools = std::vector<types::ToolDefinition>{{"a", "first", Json{{"type", "object"}}}};
         r.sampling.temperature = 1.0F;
       },
       Json::parse(R"({"model":"claude-sonnet-4-5","max_tokens":1000,
         "system":[{"type":"text","text":"S","cache_control":{"type":"ephemeral","ttl":"1h"}}],
         "messages":[{"role":"user","content":"Hello"}],
         "tools":[{"name":"a","description":"first","input_schema":{"type":"object"}}],"temperature":1.0})")},
      {"tool blocks, foreign thinking left out, inputs made objects",
       [](CompletionRequest& r) {
         Message assistant;
         assistant.role = Role::Assistant;
         assistant.content = types::MessageContent::Blocks{
             ContentBlock::Thinking{"old", Json{{"signature", "s"}, {"model", "other-model"}}},
             ContentBlock::Thinking{"mine", Json{{"signature", "s2"}, {"model", "claude-sonnet-4-5"}}},
             ContentBlock::ToolUse{"t1", "lookup", Json("{\"a\":1}"), std::nullopt},
             ContentBlock::ToolUse{"t2", "lookup", Json(nullptr), std::nullopt}};
         Message result;
         result.role = Role::User;
         ContentBlock::ToolResult failed;
         failed.tool_use_id = "t1";
         failed.content = "boom";
         failed.is_error = true;
         result.content = types::MessageContent::Blocks{failed};
         r.messages = std::vector<Message>{Message::user("Go"), assistant, result};
         r.sampling.temperature = 1.0F;
       },
       Json::parse(R"({"model":"claude-sonnet-4-5","max_tokens":1000,"messages":[
         {"role":"user","content":"Go"},
         {"role":"assistant","content":[{"type":"thinking","thinking":"mine","signature":"s2"},
           {"type":"tool_use","id":"t1","name":"lookup","input":{"a":1}},
           {"type":"tool_use","id":"t2","name":"lookup","input":{}}]},
         {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"boom","is_error":true}]}],
         "temperature":1.0})")},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.label);
    CompletionRequest request = base_request();
    c.setup(request);
    const Json body = build_anthropic_request(request);
    EXPECT_EQ(body.dump(), c.expected.dump());
  }
}

TEST(AnthropicRequest, ModelFamiliesFollowTheLongestPrefix) {
  struct Row {
    std::string model;
    ThinkingForm form;
    bool sampling;
  };
  const std::vector<Row> rows = {
      {"claude-opus-4-6-20260101", ThinkingForm::Adaptive, true},
      {"claude-opus-4-1", ThinkingForm::Budget, true},
      {"anthropic/Claude-Opus-4-7", ThinkingForm::Adaptive, false},
      {"claude-opus-5", ThinkingForm::Adaptive, false},
      {"gpt-4o", ThinkingForm::Budget, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    const ModelFamily family = model_family(row.model);
    EXPECT_EQ(family.thinking, row.form);
    EXPECT_EQ(family.accepts_sampling, row.sampling);
  }
  EXPECT_EQ(canonical_id("us.anthropic.claude-sonnet-4-6-v1:0"), "claude-sonnet-4-6-v1:0");
}

std::shared_ptr<AnthropicDriver> driver_for(const FakeAnthropicServer& server, std::uint32_t retries = 0) {
  AnthropicOptions options;
  options.api_key = "sk-ant-test";
  options.base_url = server.root_url();
  options.timeout_secs = 20;
  options.max_retries = retries;
  options.retry_base_delay = std::chrono::milliseconds(1);
  return AnthropicDriver::create(std::move(options));
}

FakeAnthropicReply tool_reply() {
  FakeAnthropicReply reply;
  reply.thinking = "Consider the weather.";
  reply.text = "Let me look that up — ☀";
  reply.tool_uses = {{"toolu_1", "get_weather", R"({"city":"Oslo"})"}};
  reply.input_tokens = 100;
  reply.cache_read_tokens = 3000;
  return reply;
}

TEST(AnthropicDriver, BlockingAndStreamedCallsGiveTheSameResponse) {
  testing::ScopedHome home;
  FakeAnthropicServer server;
  server.enqueue_reply(tool_reply());
  server.enqueue_reply(tool_reply());
  auto driver = driver_for(server);
  auto blocking = driver->complete(base_request());
  ASSERT_TRUE(blocking) << blocking.error().display();
  auto streamed = run_stream(*driver, base_request());
  ASSERT_TRUE(streamed.result) << streamed.result.error().display();
  EXPECT_EQ(*blocking, *streamed.result);

  EXPECT_EQ(blocking->stop_reason, StopReason::ToolUse);
  EXPECT_EQ(blocking->usage.input_tokens, 3100u);
  EXPECT_EQ(blocking->usage.cache_read_input_tokens, 3000u);
  ASSERT_EQ(blocking->tool_calls.size(), 1u);
  EXPECT_EQ(blocking->tool_calls[0].input, Json({{"city", "Oslo"}}));
  const auto* thinking = blocking->content[0].get_if<ContentBlock::Thinking>();
  ASSERT_NE(thinking, nullptr);
  EXPECT_EQ(*thinking->provider_metadata, Json({{"signature", "sig-fake"}, {"model", "claude-sonnet-4-5"}}));

  // The stream forwarded every piece and closed with the totals.
  ASSERT_FALSE(streamed.events.empty());
  const auto* done = streamed.events.back().get_if<StreamEvent::ContentComplete>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->usage, blocking->usage);
  std::string text;
  bool tool_end = false;
  for (const auto& e : streamed.events) {
    if (const auto* d = e.get_if<StreamEvent::TextDelta>()) text += d->text;
    if (const auto* end = e.get_if<StreamEvent::ToolUseEnd>()) tool_end = end->input == Json({{"city", "Oslo"}});
  }
  EXPECT_EQ(text, "Let me look that up — ☀");
  EXPECT_TRUE(tool_end);

  // The envelope of both calls.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant-test");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(requests[0].json().contains("stream"));
  EXPECT_EQ(requests[1].json()["stream"], true);
}

TEST(AnthropicDriver, RateLimitsAreRetriedThenReportedWithALockout) {
  testing::ScopedHome home;
  FakeAnthropicServer server;
  server.enqueue_limited(429);
  server.enqueue_reply(FakeAnthropicReply{"After the wait"});
  auto retried = driver_for(server, 1)->complete(base_request());
  ASSERT_TRUE(retried) << retried.error().display();
  EXPECT_EQ(retried->text(), "After the wait");

  server.enqueue_limited(529, "12");
  auto overloaded = driver_for(server, 0)->complete(base_request());
  ASSERT_FALSE(overloaded);
  EXPECT_EQ(overloaded.error(), LlmError(LlmError::Overloaded{12000}));

  server.enqueue_limited(429);
  auto limited = run_stream(*driver_for(server, 0), base_request());
  ASSERT_FALSE(limited.result);
  ASSERT_NE(limited.result.error().get_if<LlmError::RateLimited>(), nullptr);
  EXPECT_TRUE(limited.events.empty());
  // The lockout keeps the next call from being sent at all.
  const std::size_t sent = server.requests().size();
  auto refused = driver_for(server, 0)->complete(base_request());
  ASSERT_FALSE(refused);
  const auto* lockout = refused.error().get_if<LlmError::RateLimited>();
  ASSERT_NE(lockout, nullptr);
  EXPECT_EQ(lockout->message, std::string(kLockoutMessage));
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(AnthropicDriver, ErrorStatusesAreClassifiedAndNotRetried) {
  struct Row {
    std::string label;
    int status;
    std::optional<std::string> type;  // none: an HTML page
    LlmError expected;
  };
  const std::vector<Row> rows = {
      {"prompt too long", 400, "invalid_request_error",
       LlmError::api(400, "prompt is too long", ApiErrorKind::InvalidRequestError)},
      {"too large", 413, "invalid_request_error",
       LlmError::api(413, "prompt is too long", ApiErrorKind::RequestTooLarge)},
      {"bad key", 401, "authentication_error", LlmError::api(401, "prompt is too long", ApiErrorKind::PermissionError)},
      {"gateway page", 502, std::nullopt, LlmError::api(502, "<html>Bad gateway</html>")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    testing::ScopedHome home;
    FakeAnthropicServer server;
    if (row.type) {
      server.enqueue_error(row.status, *row.type, "prompt is too long");
    } else {
      server.enqueue_status(row.status, "<html>Bad gateway</html>");
    }
    auto result = driver_for(server, 3)->complete(base_request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.expected) << result.error().display();
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(AnthropicDriver, StreamFaultsEndAsErrorsNotAsFinishedReplies) {
  struct Row {
    std::string label;
    AnthropicStreamFault fault;
    std::optional<LlmError> expected;  // none: a finished reply
  };
  const std::vector<Row> rows = {
      {"cut before message_delta", AnthropicStreamFault::CutBeforeMessageDelta,
       LlmError::http(std::string(kStreamCutOff))},
      {"overloaded event mid reply", AnthropicStreamFault::OverloadedEvent, LlmError{LlmError::Overloaded{5000}}},
      {"CRLF separators", AnthropicStreamFault::CrlfSeparators, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    testing::ScopedHome home;
    FakeAnthropicServer server;
    server.enqueue_reply(FakeAnthropicReply{"Partial answer"}, row.fault);
    auto streamed = run_stream(*driver_for(server), base_request());
    const bool completed = streamed.completed();
    if (row.expected) {
      ASSERT_FALSE(streamed.result);
      EXPECT_EQ(streamed.result.error(), *row.expected) << streamed.result.error().display();
      EXPECT_FALSE(completed);
    } else {
      ASSERT_TRUE(streamed.result) << streamed.result.error().display();
      EXPECT_EQ(streamed.result->text(), "Partial answer");
      EXPECT_TRUE(completed);
    }
  }
}

}  // namespace
}  // namespace corvexa::llm::anthropic
