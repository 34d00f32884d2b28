// The Bedrock Converse driver: request bodies (a golden table), the repair of
// tool results in the history, reply reading, and the calls against a
// scripted runtime with their retries and errors.

#include <gtest/gtest.h>

#include "llm/bedrock/bedrock_driver.h"
#include "llm/bedrock/bedrock_wire.h"
#include "support/driver_stream.h"
#include "support/fake_bedrock_server.h"
#include "support/request_body_cases.h"
#include "support/scoped_env.h"

namespace corvexa::llm::bedrock {
namespace {

using testing::FakeBedrockServer;
using types::ContentBlock;
using types::Message;
using types::Role;

Message blocks(Role role, std::vector<ContentBlock> content) {
  Message m;
  m.role = role;
  m.content = types::MessageContent::Blocks{std::move(content)};
  return m;
}

ContentBlock use(std::string id) { return ContentBlock::ToolUse{std::move(id), "lookup", Json::object(), std::nullopt}; }
ContentBlock result(std::string id, bool error = false) {
  ContentBlock::ToolResult r;
  r.tool_use_id = std::move(id);
  r.content = "ok";
  r.is_error = error;
  return r;
}

TEST(BedrockRequest, BodiesMatchTheGoldenTable) {
  const std::vector<testing::RequestBodyCase> cases = {
      {"plain", [](CompletionRequest&) {},
       R"({"messages":[{"role":"user","content":[{"text":"Hi"}]}],"inferenceConfig":{"maxTokens":100,"temperature":0.7}})"},
      {"system from the first system message with text; image-only messages dropped",
       [](CompletionRequest& r) {
         r.messages = std::vector<Message>{
             blocks(Role::System, {ContentBlock::Image{"image/png", "AAAA"}}), Message::system("S2"),
             blocks(Role::User, {ContentBlock::Image{"image/png", "AAAA"}, ContentBlock::Thinking{"t", std::nullopt}}),
             Message::user("")};
         r.tools = std::vector<types::ToolDefinition>{{"lookup", "finds", Json{{"type", "object"}}}};
       },
       R"({"messages":[{"role":"user","content":[{"text":""}]}],"system":[{"text":"S2"}],)"
       R"("inferenceConfig":{"maxTokens":100,"temperature":0.7},"toolConfig":{"tools":[{"toolSpec":{"name":"lookup",)"
       R"("description":"finds","inputSchema":{"json":{"type":"object"}}}}],"toolChoice":{"auto":{}}}})"},
      {"a failed result carries status error",
       [](CompletionRequest& r) {
         r.messages = std::vector<Message>{Message::user("Go"), blocks(Role::Assistant, {use("t1")}),
                                           blocks(Role::User, {result("t1", true)})};
       },
       R"({"messages":[{"role":"user","content":[{"text":"Go"}]},)"
       R"({"role":"assistant","content":[{"toolUse":{"toolUseId":"t1","name":"lookup","input":{}}}]},)"
       R"({"role":"user","content":[{"toolResult":{"toolUseId":"t1","content":[{"text":"ok"}],"status":"error"}}]}],)"
       R"("inferenceConfig":{"maxTokens":100,"temperature":0.7}})"},
  };
  testing::expect_bodies(cases, testing::hello_request("anthropic.claude-3", 100, 0.7F), build_converse_request);
}

// Role letters and block ids, e.g. "A:t1" an assistant tool use, "U:r1" a
// user result, "U:x" user text: a compact view of a repaired history.
std::string shape(const Json& messages) {
  std::string out;
  for (const Json& m : messages) {
    out += m["role"] == "user" ? "U[" : "A[";
    for (const Json& b : m["content"]) {
      if (b.contains("toolUse")) out += "use " + b["toolUse"]["toolUseId"].get<std::string>() + ";";
      if (b.contains("toolResult")) {
        out += "res " + b["toolResult"]["toolUseId"].get<std::string>() +
               (b["toolResult"].contains("status") && b["toolResult"]["content"][0]["text"] != "ok" ? " lost" : "") + ";";
      }
      if (b.contains("text")) out += b["text"].get<std::string>() + ";";
    }
    out += "]";
  }
  return out;
}

TEST(BedrockRepair, EveryResultAnswersTheTurnBeforeIt) {
  struct Row {
    std::string label;
    std::vector<Message> history;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"a stray result moves to its own turn",
       {blocks(Role::Assistant, {use("t1")}), Message::user("x"), blocks(Role::Assistant, {use("t2")}),
        blocks(Role::User, {result("t1"), result("t2")})},
       "A[use t1;]U[res t1;x;]A[use t2;]U[res t2;]"},
      {"a turn is inserted after an owner with none",
       {blocks(Role::Assistant, {use("t1")}), Message::assistant("text"), blocks(Role::User, {result("t1")})},
       "A[use t1;]U[res t1;]A[text;]U[[prior tool results relocated];]"},
      {"a duplicate is kept once",
       {blocks(Role::Assistant, {use("t1")}), blocks(Role::User, {result("t1"), result("t1")})},
       "A[use t1;]U[res t1;]"},
      {"a lost result is answered",
       {blocks(Role::Assistant, {use("t1"), use("t2")}), blocks(Role::User, {result("t1")})},
       "A[use t1;use t2;]U[res t1;res t2 lost;]"},
      {"a result of nothing is removed",
       {blocks(Role::User, {result("t9")})}, "U[[prior tool results removed];]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CompletionRequest request;
    request.messages = row.history;
    Json messages = convert_messages(request);
    relocate_stray_tool_results(messages);
    validate_bedrock_tool_pairing(messages);
    EXPECT_EQ(shape(messages), row.expected);
  }
}

TEST(BedrockReply, RepliesReadIntoResponses) {
  auto reply = read_converse_reply(
      FakeBedrockServer::converse_body("Hi", {{"tu1", "lookup", Json{{"q", 1}}}}, "end_turn").dump());
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->stop_reason, StopReason::EndTurn);  // as the provider said, though a tool was used
  EXPECT_EQ(reply->usage, (TokenUsage{115, 4, 5, 100}));
  ASSERT_EQ(reply->tool_calls.size(), 1u);
  EXPECT_EQ(reply->tool_calls[0].id, "tu1");
  const std::string odd =
      R"({"output":{"message":{"role":"assistant","content":[{"reasoningContent":{}}]}},"stopReason":"end_turn",)"
      R"("usage":{"inputTokens":1,"outputTokens":1}})" + std::string(300, ' ');
  auto refused = read_converse_reply(odd);
  ASSERT_FALSE(refused);
  const std::string text = refused.error().get_if<LlmError::Parse>()->message;
  EXPECT_TRUE(text.starts_with("data did not match any variant of untagged enum BedrockResponseContent: ")) << text;
  EXPECT_EQ(text.size(), std::string("data did not match any variant of untagged enum BedrockResponseContent: ").size() + 200);
}

std::shared_ptr<BedrockDriver> driver_for(const FakeBedrockServer& server, std::uint32_t retries) {
  BedrockOptions options;
  options.api_key = "br-key";
  options.max_retries = retries;
  options.wait_step = std::chrono::milliseconds(1);
  options.endpoint_root = server.root_url();
  return BedrockDriver::create(std::move(options));
}

TEST(BedrockDriver, CallsRetryTransientStatusesAndMapTheRest) {
  struct Row {
    std::string label;
    std::function<void(FakeBedrockServer&)> script;
    std::uint32_t retries;
    std::optional<LlmError> expected;  // none: "ok" answers
    std::size_t requests;
  };
  const std::vector<Row> rows = {
      {"429 then success", [](FakeBedrockServer& s) {
         s.enqueue_failure(429, "slow down", "0");
         s.enqueue_converse("ok");
       }, 1, std::nullopt, 2},
      {"last 503", [](FakeBedrockServer& s) { s.enqueue_failure(503, "busy"); }, 0, LlmError{LlmError::Overloaded{5000}}, 1},
      {"last 429", [](FakeBedrockServer& s) { s.enqueue_failure(429, "slow", "0"); }, 0,
       LlmError{LlmError::RateLimited{0, std::nullopt}}, 1},
      {"403 empty", [](FakeBedrockServer& s) { s.enqueue_status(403, ""); }, 2,
       LlmError{LlmError::AuthenticationFailed{""}}, 1},
      {"400 message", [](FakeBedrockServer& s) { s.enqueue_failure(400, "bad input"); }, 2,
       LlmError::api(400, "bad input"), 1},
      {"500 raw body", [](FakeBedrockServer& s) { s.enqueue_status(500, "oops"); }, 2, LlmError::api(500, "oops"), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    FakeBedrockServer server;
    row.script(server);
    CompletionRequest request = testing::hello_request("m:1", 64, 0.5F);
    auto result = driver_for(server, row.retries)->complete(request);
    if (row.expected) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *row.expected) << result.error().display();
    } else {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(result->text(), "ok");
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), row.requests);
    EXPECT_EQ(requests[0].path, "/model/m:1/converse");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer br-key");
  }
}

TEST(BedrockDriver, TheFactoryNeedsAKeyAndStreamsReplayTheBlockingReply) {
  testing::ScopedEnv env{{"AWS_BEARER_TOKEN_BEDROCK", std::nullopt}};
  EXPECT_FALSE(make_bedrock_driver(BedrockInputs{}));
  BedrockInputs inputs;
  inputs.api_key = "k";
  auto built = make_bedrock_driver(inputs);
  ASSERT_TRUE(built);
  EXPECT_EQ(std::static_pointer_cast<BedrockDriver>(*built)->endpoint_url("m"),
            "https://bedrock-runtime.us-east-1.amazonaws.com/model/m/converse");

  FakeBedrockServer server;
  server.enqueue_converse("streamed whole");
  auto streamed = testing::run_stream(*driver_for(server, 0), testing::hello_request("m", 64, 0.5F));
  ASSERT_TRUE(streamed.result) << streamed.result.error().display();
  ASSERT_EQ(streamed.events.size(), 2u);
  EXPECT_EQ(streamed.events[0], StreamEvent(StreamEvent::TextDelta{"streamed whole"}));
  EXPECT_TRUE(streamed.completed());
}

}  // namespace
}  // namespace corvexa::llm::bedrock
