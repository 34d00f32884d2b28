// The ChatGPT session driver and the Copilot driver against scripted
// endpoints: the Responses body they send, the event stream read into the
// same reply blocking or streamed, the renewal of a rejected session token,
// the Copilot token exchange with its cached token and endpoint, and the
// errors of each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "llm/chatgpt/chatgpt_driver.h"
#include "llm/copilot/copilot_driver.h"
#include "support/completion_request.h"
#include "support/fake_openai_server.h"
#include "support/fake_session_endpoints.h"
#include "support/scoped_env.h"

namespace corvexa::llm {
namespace {

using chatgpt::ChatGptDriver;
using copilot::CopilotDriver;
using testing::FakeOpenAiServer;
using testing::ScopedEnv;

CompletionRequest request_with(std::vector<types::Message> messages, std::optional<std::string> system = {}) {
  return testing::completion_request(std::move(messages), std::move(system), "gpt-5");
}

std::string root_of(const FakeOpenAiServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

std::vector<StreamEvent> drain(StreamReceiver& receiver) {
  std::vector<StreamEvent> events;
  while (auto event = receiver.try_receive()) events.push_back(std::move(*event));
  return events;
}

TEST(ChatGptRequest, BodiesAsSent) {
  types::ResponseFormat schema{types::ResponseFormat::JsonSchema{"answer", Json{{"type", "object"}}, std::nullopt}};
  struct Case {
    const char* name;
    CompletionRequest request;
    std::optional<types::ResponseFormat> format;
    std::string body;
  };
  std::vector<Case> cases;
  cases.push_back({"system messages join the instructions",
                   request_with({types::Message::system("Rule two."), types::Message::user("Hi"),
                                 types::Message::assistant(""), types::Message::assistant("Hello")},
                                "Rule one."),
                   std::nullopt,
                   R"({"model":"gpt-5","instructions":"Rule one.\nRule two.","input":[{"role":"user","content":"Hi"},)"
                   R"({"role":"assistant","content":"Hello"}],"store":false,"stream":true})"});
  cases.push_back({"json without instructions", request_with({types::Message::user("Q")}),
                   types::ResponseFormat{types::ResponseFormat::Json{}},
                   R"({"model":"gpt-5","instructions":"IMPORTANT: You MUST respond with valid JSON only. Do not include )"
                   R"(any text outside the JSON object.","input":[{"role":"user","content":"Q"}],"store":false,"stream":true})"});
  cases.push_back({"schema after instructions", request_with({types::Message::user("Q")}, "Be exact."), schema,
                   R"({"model":"gpt-5","instructions":"Be exact.\n\nIMPORTANT: You MUST respond with valid JSON that )"
                   R"(conforms to the following schema (name: \"answer\"):\n```json\n{\"type\":\"object\"}\n```\nDo not )"
                   R"(include any text outside the JSON object.","input":[{"role":"user","content":"Q"}],"store":false,)"
                   R"("stream":true})"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.request.response_format = c.format;
    EXPECT_EQ(ChatGptDriver::build_responses_request(c.request).dump(), c.body);
  }
}

class ChatGpt : public ::testing::Test {
 protected:
  ChatGptDriver driver(std::string token = "sess-1") {
    return ChatGptDriver(ChatGptInputs{std::move(token), root_of(server_) + "/backend-api", std::nullopt, false},
                         root_of(server_) + "/oauth/token");
  }

  static std::vector<Json> tool_reply_events() {
    return {
        {{"type", "response.reasoning_summary_text.delta"}, {"delta", "Thinking."}},
        {{"type", "response.output_text.delta"}, {"delta", "Caf\u00e9 "}},
        {{"type", "response.output_text.delta"}, {"delta", "open"}},
        {{"type", "response.output_item.added"},
         {"output_index", 2},
         {"item", {{"type", "function_call"}, {"call_id", "call_9"}, {"name", "file_read"}}}},
        {{"type", "response.function_call_arguments.delta"}, {"output_index", 2}, {"delta", "{\"path\":"}},
        {{"type", "response.function_call_arguments.delta"}, {"output_index", 7}, {"delta", "lost"}},
        {{"type", "response.function_call_arguments.delta"}, {"output_index", 2}, {"delta", "\"a.txt\"}"}},
        {{"type", "response.function_call_arguments.done"}, {"output_index", 2}},
        {{"type", "response.output_item.done"}, {"output_index", 2}, {"item", {{"type", "function_call"}}}},
        {{"type", "response.completed"},
         {"response", {{"status", "completed"},
                       {"usage", {{"input_tokens", 20}, {"output_tokens", 6}, {"input_tokens_details", {{"cached_tokens", 4}}}}}}}},
    };
  }

  FakeOpenAiServer server_;
  ScopedEnv env_{{"CHATGPT_REFRESH_TOKEN", std::nullopt}};
};

TEST_F(ChatGpt, BlockingAndStreamedCallsGiveTheSameReply) {
  server_.enqueue(testing::responses_stream(tool_reply_events()));
  server_.enqueue(testing::responses_stream(tool_reply_events(), true));
  auto chat = driver();
  auto blocking = chat.complete(request_with({types::Message::user("Read it")}));
  ASSERT_TRUE(blocking) << blocking.error().display();
  auto [sender, receiver] = core::bounded_channel<StreamEvent>(64);
  auto streamed = chat.stream(request_with({types::Message::user("Read it")}), std::move(sender));
  ASSERT_TRUE(streamed) << streamed.error().display();
  EXPECT_EQ(*blocking, *streamed);
  EXPECT_EQ(blocking->text(), "Caf\u00e9 open");
  EXPECT_EQ(blocking->stop_reason, StopReason::ToolUse);
  EXPECT_EQ(blocking->usage, (TokenUsage{20, 6, 0, 4}));
  ASSERT_EQ(blocking->tool_calls.size(), 1u);
  EXPECT_EQ(blocking->tool_calls[0].id, "call_9");
  EXPECT_EQ(blocking->tool_calls[0].input, (Json{{"path", "a.txt"}}));

  const auto events = drain(receiver);
  std::vector<std::string> kinds;
  for (const auto& e : events) {
    if (const auto* t = e.get_if<StreamEvent::TextDelta>()) kinds.push_back("text:" + t->text);
    if (const auto* t = e.get_if<StreamEvent::ThinkingDelta>()) kinds.push_back("think:" + t->text);
    if (const auto* t = e.get_if<StreamEvent::ToolUseStart>()) kinds.push_back("start:" + t->id);
    if (const auto* t = e.get_if<StreamEvent::ToolInputDelta>()) kinds.push_back("args:" + t->text);
    if (const auto* t = e.get_if<StreamEvent::ToolUseEnd>()) kinds.push_back("end:" + t->input.dump());
    if (e.get_if<StreamEvent::ContentComplete>()) kinds.push_back("complete");
  }
  // The split multi-byte character arrives whole; the finished call ends once.
  EXPECT_EQ(kinds, (std::vector<std::string>{"think:Thinking.", "text:Caf\u00e9 ", "text:open", "start:call_9",
                                             "args:{\"path\":", "args:lost", "args:\"a.txt\"}",
                                             "end:{\"path\":\"a.txt\"}", "complete"}));
  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/backend-api/codex/responses");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sess-1");
}

TEST_F(ChatGpt, StreamsThatEndWrongAreErrors) {
  struct Case {
    const char* name;
    testing::ScriptedReply reply;
    std::string error;
  };
  const Case cases[] = {
      {"no events", testing::responses_stream({}), "Parse error: No response.completed event found in SSE stream"},
      {"error event",
       testing::responses_stream({{{"type", "response.output_text.delta"}, {"delta", "x"}},
                                  {{"type", "error"}, {"error", {{"message", "overloaded"}}}}}),
       "API error (500): overloaded"},
      {"forbidden, not an auth failure", testing::text_reply(403, "region not supported"),
       "API error (403): region not supported"},
      {"server error", testing::text_reply(502, "bad gateway"), "API error (502): bad gateway"},
      {"rate limited", testing::text_reply(429, "slow down", {{"Retry-After", "+7"}}), "Rate limited, retry after 7000ms"},
  };
  auto chat = driver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(c.reply);
    auto result = chat.complete(request_with({types::Message::user("Hi")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
  }
  // A completed event with empty output is an empty reply, not an error.
  server_.enqueue(testing::responses_stream({{{"type", "response.completed"}, {"response", {{"output", Json::array()}}}}}));
  auto empty = chat.complete(request_with({types::Message::user("Hi")}));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->content.empty());
}

TEST_F(ChatGpt, ARejectedSessionTokenIsRenewedOnce) {
  env_.set("CHATGPT_REFRESH_TOKEN", "refresh me&now");
  server_.enqueue(testing::text_reply(401, "expired"));
  server_.enqueue(testing::json_reply({{"access_token", "fresh-2"}, {"expires_in", 7200 * 2}}));
  server_.enqueue(testing::responses_stream({{{"type", "response.output_text.delta"}, {"delta", "ok"}},
                                             {{"type", "response.completed"}, {"response", Json::object()}}}));
  auto chat = driver();
  auto result = chat.complete(request_with({types::Message::user("Hi")}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text(), "ok");
  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].path, "/oauth/token");
  EXPECT_EQ(sent[1].body, "grant_type=refresh_token&client_id=" + std::string(chatgpt::kChatGptOAuthClientId) +
                              "&refresh_token=refresh%20me%26now");
  EXPECT_EQ(sent[2].header("authorization"), "Bearer fresh-2");

  // The renewed token is kept for the next call.
  server_.enqueue(testing::responses_stream({{{"type", "response.output_text.delta"}, {"delta", "again"}}}));
  ASSERT_TRUE(chat.complete(request_with({types::Message::user("Hi")})));
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer fresh-2");
}

TEST_F(ChatGpt, RenewalFailuresSayWhatToDo) {
  struct Case {
    const char* name;
    std::optional<std::string> refresh;
    std::vector<testing::ScriptedReply> replies;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no refresh token", std::nullopt, {testing::text_reply(401, "expired")},
       "Authentication failed: ChatGPT session token was rejected and no refresh token is available. Run `corvexa "
       "auth chatgpt` to re-authenticate."},
      {"empty refresh token", std::string(), {testing::text_reply(401, "expired")},
       "Authentication failed: ChatGPT session token was rejected and the refresh token is empty. Run `corvexa auth "
       "chatgpt` to re-authenticate."},
      {"refresh refused", std::string("r"), {testing::text_reply(401, "expired"), testing::text_reply(400, "bad grant")},
       "HTTP error: Token refresh failed (HTTP 400 Bad Request): bad grant"},
      {"retry rejected", std::string("r"),
       {testing::text_reply(401, "expired"), testing::json_reply({{"access_token", "new"}}),
        testing::text_reply(401, "still no")},
       "Authentication failed: ChatGPT API auth failed after refresh (401 Unauthorized): still no. Run `corvexa auth "
       "chatgpt` to re-authenticate."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refresh) {
      env_.set("CHATGPT_REFRESH_TOKEN", *c.refresh);
    } else {
      env_.set("CHATGPT_REFRESH_TOKEN", std::nullopt);
    }
    for (const auto& reply : c.replies) server_.enqueue(reply);
    auto chat = driver("sess-" + std::string(c.name));
    auto result = chat.complete(request_with({types::Message::user("Hi")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
    EXPECT_EQ(result.error().display().find("sess-"), std::string::npos) << "the token reached the error";
  }
  auto keyless = driver("");
  auto missing = keyless.complete(request_with({types::Message::user("Hi")}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Missing API key: ChatGPT session token not set or expired. Run `corvexa auth chatgpt` to re-authenticate");
}

TEST(CopilotToken, EndpointFromTheToken) {
  EXPECT_EQ(copilot::copilot_token_endpoint("tid=1; proxy-ep=https://proxy.example ; exp=2"), "https://proxy.example");
  EXPECT_EQ(copilot::copilot_token_endpoint("proxy-ep=https://a;proxy-ep=https://b"), "https://b");
  EXPECT_EQ(copilot::copilot_token_endpoint("tid=1;exp=2"), std::nullopt);
}

class Copilot : public ::testing::Test {
 protected:
  CopilotDriver driver() {
    return CopilotDriver(CopilotInputs{"gh-secret", false}, root_of(server_), root_of(server_) + "/copilot");
  }
  static std::int64_t in(std::chrono::seconds ahead) {
    return std::chrono::duration_cast<std::chrono::seconds>((std::chrono::system_clock::now() + ahead).time_since_epoch())
        .count();
  }
  FakeOpenAiServer server_;
};

TEST_F(Copilot, ExchangesOnceAndSendsCompletionsToTheTokensEndpoint) {
  server_.enqueue(testing::json_reply({{"token", "tid=1;proxy-ep=http://plain.example;exp=9"},
                                       {"expires_at", in(std::chrono::minutes(30))}}));
  server_.enqueue_chat("First");
  server_.enqueue_chat("Second");
  auto copilot = driver();
  auto first = copilot.complete(request_with({types::Message::user("Hi")}));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->text(), "First");
  ASSERT_TRUE(copilot.complete(request_with({types::Message::user("Again")})));
  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 3u) << "the cached token was not reused";
  EXPECT_EQ(sent[0].path, "/copilot_internal/v2/token");
  EXPECT_EQ(sent[0].header("authorization"), "token gh-secret");
  // A proxy-ep that is not HTTPS is refused: the default endpoint serves.
  EXPECT_EQ(sent[1].path, "/copilot/chat/completions");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer tid=1;proxy-ep=http://plain.example;exp=9");
  EXPECT_EQ(sent[1].header("copilot-integration-id"), "vscode-chat");
  EXPECT_EQ(sent[1].header("editor-version"), "vscode/1.96.0");
}

TEST_F(Copilot, ShortLivedTokensAreExchangedAgainAndFailuresAreAuthErrors) {
  server_.enqueue(testing::json_reply({{"token", "t1"}}));  // no expiry: 60 s, inside the margin
  server_.enqueue_chat("One");
  server_.enqueue(testing::json_reply({{"token", "t2"}, {"expires_at", in(std::chrono::hours(1))}}));
  server_.enqueue_chat("Two");
  auto copilot = driver();
  ASSERT_TRUE(copilot.complete(request_with({types::Message::user("Hi")})));
  ASSERT_TRUE(copilot.complete(request_with({types::Message::user("Hi")})));
  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].header("authorization"), "Bearer t2");

  struct Case {
    const char* name;
    testing::ScriptedReply reply;
    std::string error;
  };
  const Case cases[] = {
      {"refused", testing::text_reply(403, "no seat"),
       "API error (401): Copilot token exchange failed: Copilot token exchange returned 403 Forbidden: no seat"},
      {"no token", testing::json_reply({{"expires_at", 1}}),
       "API error (401): Copilot token exchange failed: Missing 'token' field in Copilot response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(c.reply);
    auto fresh = driver();
    auto result = fresh.complete(request_with({types::Message::user("Hi")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
    EXPECT_EQ(result.error().display().find("gh-secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvexa::llm
