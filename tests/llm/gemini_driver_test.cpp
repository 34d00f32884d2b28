// The Gemini generate-content driver: request bodies (a golden table), reply
// conversion and error texts, and the blocking and streamed calls against a
// scripted server with its retries.

#include <gtest/gtest.h>

#include "llm/gemini/gemini_driver.h"
#include "llm/gemini/gemini_wire.h"
#include "llm/shared_rate_guard.h"
#include "support/driver_stream.h"
#include "support/fake_gemini_server.h"
#include "support/request_body_cases.h"
#include "support/scoped_home.h"

namespace corvexa::llm::gemini {
namespace {

using testing::FakeGeminiReply;
using testing::FakeGeminiServer;
using testing::run_stream;
using types::ContentBlock;
using types::Message;
using types::Role;

// The temperature is a float, and the golden bodies expect 0.7. Widened to double without rounding
// it would read about 0.699999988, so the builder has to shorten it.
CompletionRequest base_request() { return testing::hello_request("gemini-2.5-flash", 256, 0.7F); }

TEST(GeminiRequest, BodiesMatchTheGoldenTable) {
  // A row is a label, an edit of the base request and the body expected after that edit.
  const std::vector<testing::RequestBodyCase> cases = {
      {"plain", [](CompletionRequest&) {},
       R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{"temperature":0.7,"maxOutputTokens":256}})"},
      {"system from history, schema format, top_p and top_k",
       [](CompletionRequest& r) {
         // The system message leaves the history and becomes systemInstruction, so contents holds
         // the user turn alone.
         r.messages = std::vector<Message>{Message::system("S"), Message::user("Hi")};
         r.sampling.top_p = 0.5F;
         r.sampling.top_k = 3;
         // min_p is set here and missing from the expected body: the builder leaves it out instead
         // of sending a field under another name.
         r.sampling.min_p = 0.1F;
         // Of the format just the schema object is sent, as responseSchema next to the JSON mime
         // type; the name "n" and the flag have no place in the body.
         r.response_format = types::ResponseFormat{types::ResponseFormat::JsonSchema{"n", Json{{"type", "object"}}, true}};
       },
       R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"systemInstruction":{"parts":[{"text":"S"}]},)"
       R"("generationConfig":{"temperature":0.7,"topP":0.5,"topK":3,"maxOutputTokens":256,)"
       R"("responseMimeType":"application/json","responseSchema":{"type":"object"}}})"},
      {"signatures travel back; results go by name",
       [](CompletionRequest& r) {
         Message model;
         model.role = Role::Assistant;
         // A signature goes back only when it is a string: "s1" and "s2" come out as
         // thoughtSignature, while the number 7 on the text block is dropped without an error. The
         // assistant role is written as "model", and the call id "call_x" is not sent.
         model.content = types::MessageContent::Blocks{
             ContentBlock::Thinking{"plan", Json{{"thought_signature", "s1"}}},
             ContentBlock::Text{"Looking", Json{{"thought_signature", 7}}},
             ContentBlock::ToolUse{"call_x", "lookup", Json{{"q", "x"}}, Json{{"thought_signature", "s2"}}}};
         Message result;
         result.role = Role::User;
         // The result has an id but no tool name. The body then says "unknown_function", although
         // "call_x" belongs to the earlier "lookup" call, so whoever builds a result must fill in
         // the name. The is_error flag leaves no trace in the body either.
         ContentBlock::ToolResult r1;
         r1.tool_use_id = "call_x";
         r1.content = "found";
         r1.is_error = true;
         result.content = types::MessageContent::Blocks{r1};
         // A message whose blocks all convert to nothing adds no entry to contents. The user
         // message with empty text at the front is different: it stays, as a part with an empty
         // text.
         Message empty;
         empty.role = Role::User;
         empty.content = types::MessageContent::Blocks{ContentBlock::Unknown{}};
         r.messages = std::vector<Message>{Message::user(""), model, result, empty};
       },
       R"({"contents":[{"role":"user","parts":[{"text":""}]},{"role":"model","parts":[)"
       R"({"text":"plan","thought":true,"thoughtSignature":"s1"},{"text":"Looking"},)"
       R"({"functionCall":{"name":"lookup","args":{"q":"x"}},"thoughtSignature":"s2"}]},)"
       R"({"role":"user","parts":[{"functionResponse":{"name":"unknown_function","response":{"result":"found"}}}]}],)"
       R"("generationConfig":{"temperature":0.7,"maxOutputTokens":256}})"},
  };
  testing::expect_bodies(cases, base_request(),
                         [](const CompletionRequest& r) { return build_request_from("gemini", r); });
}

TEST(GeminiReply, RepliesAndErrorBodiesConvert) {
  struct ErrorRow {
    std::string body;
    std::string message;
  };
  // The status is put before the message when there is one. The code 70000 does not fit in 16
  // bits; that body is not taken as an error object and comes back whole. A page counts as HTML
  // only when the tag is the very first character, so " <html>" with its leading space is returned
  // unchanged.
  const std::vector<ErrorRow> errors = {
      {R"({"error":{"code":400,"message":"M","status":"INVALID_ARGUMENT"}})", "INVALID_ARGUMENT: M"},
      {R"({"error":{"code":400,"message":"M"}})", "M"},
      {R"({"error":{"code":70000,"message":"M"}})", R"({"error":{"code":70000,"message":"M"}})"},
      {"<html>", std::string(kHtmlErrorPage)},
      {" <html>", " <html>"},
      {"", ""},
  };
  for (const ErrorRow& row : errors) EXPECT_EQ(parse_gemini_error(row.body), row.message) << row.body;

  struct ReplyRow {
    std::string body;
    std::optional<std::string> parse_error;  // none: converts
    // Rows that name no stop reason expect EndTurn, as the lower-case "max_tokens" row does.
    StopReason stop = StopReason::EndTurn;
  };
  // A candidate without content is reported with its finish reason, while content without parts is
  // a missing field. Finish reasons match by exact case: "MAX_TOKENS" gives MaxTokens,
  // "max_tokens" falls back to EndTurn. A function call turns a plain "STOP" into ToolUse, which
  // callers need to see that tools have to run.
  const std::vector<ReplyRow> replies = {
      {R"({"candidates":[]})", std::string(kNoCandidates)},
      {R"({"candidates":[{"finishReason":"SAFETY"}]})", "Gemini returned empty response (finish_reason: SAFETY)"},
      {R"({"candidates":[{"content":{"role":"model"}}]})", "missing field `parts`"},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"MAX_TOKENS"}]})", std::nullopt,
       StopReason::MaxTokens},
      {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"max_tokens"}]})", std::nullopt},
      {R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{}}}]},"finishReason":"STOP"}]})",
       std::nullopt, StopReason::ToolUse},
  };
  for (const ReplyRow& row : replies) {
    SCOPED_TRACE(row.body);
    auto result = convert_reply_text(row.body);
    if (row.parse_error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), LlmError{LlmError::Parse{*row.parse_error}});
    } else {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(result->stop_reason, row.stop);
    }
  }
  auto usage = convert_reply_text(
      R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"","thoughtSignature":"lost"},{"text":"b","thought":true}]}}],)"
      R"("usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":5,"thoughtsTokenCount":7,"cachedContentTokenCount":4}})");
  ASSERT_TRUE(usage);
  // Thought tokens are billed to the output count: 5 candidate tokens plus 7 thought tokens give
  // 12. The 4 cached tokens are listed separately and not taken off the 10 prompt tokens.
  EXPECT_EQ(usage->usage, (TokenUsage{10, 12, 0, 4}));
  // Three parts come in and two blocks remain. The part with empty text is dropped along with its
  // signature, so the thought "b" moves up to index 1.
  ASSERT_EQ(usage->content.size(), 2u);
  EXPECT_NE(usage->content[1].get_if<ContentBlock::Thinking>(), nullptr);
}

std::shared_ptr<GeminiDriver> driver_for(const FakeGeminiServer& server, std::uint32_t retries = 0) {
  GeminiOptions options;
  options.api_key = "gm-key";
  options.base_url = server.root_url();
  options.timeout_secs = 20;
  options.max_retries = retries;
  // A delay of one millisecond lets the retry row run the real retry path without slowing the
  // test.
  options.retry_base_delay = std::chrono::milliseconds(1);
  return GeminiDriver::create(std::move(options));
}

// Checks the form of the generated tool call ids and then blanks them, since two calls do not
// share ids and the responses could not be compared otherwise. An id is "call_" and 32 more
// characters, 37 in total. The response is taken by value, so the caller's copy keeps its ids.
CompletionResponse without_ids(CompletionResponse r) {
  for (auto& block : r.content) {
    if (auto* use = block.get_if<ContentBlock::ToolUse>()) {
      EXPECT_TRUE(use->id.starts_with("call_")) << use->id;
      EXPECT_EQ(use->id.size(), 37u);
      use->id.clear();
    }
  }
  // The same calls are listed a second time in tool_calls, so their ids must be cleared there too.
  for (auto& call : r.tool_calls) call.id.clear();
  return r;
}

TEST(GeminiDriver, BlockingAndStreamedCallsGiveTheSameResponse) {
  testing::ScopedHome home;
  FakeGeminiServer server;
  const FakeGeminiReply reply{"Sunny — ☀", {{"get_weather", Json{{"city", "Oslo"}}}}, "Think first."};
  // Queued twice: the blocking call takes the first copy and the streamed call the second.
  server.enqueue_reply(reply);
  server.enqueue_reply(reply);
  auto driver = driver_for(server);
  auto blocking = driver->complete(base_request());
  ASSERT_TRUE(blocking) << blocking.error().display();
  auto streamed = run_stream(*driver, base_request());
  ASSERT_TRUE(streamed.result) << streamed.result.error().display();
  // One comparison covers text, thinking, tool calls, usage and stop reason, so a difference
  // between the two conversion paths shows up here.
  EXPECT_EQ(without_ids(*blocking), without_ids(*streamed.result));
  EXPECT_EQ(blocking->stop_reason, StopReason::ToolUse);
  EXPECT_TRUE(streamed.completed());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(requests[1].target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
  EXPECT_EQ(requests[0].header("x-goog-api-key"), "gm-key");
}

TEST(GeminiDriver, StatusesAreRetriedOrMapped) {
  struct Row {
    std::string label;
    std::function<void(FakeGeminiServer&)> script;
    std::uint32_t retries;
    std::optional<LlmError> expected;  // none: the scripted text answers
    // The count is what proves a retry or its absence; the final error alone would look the same.
    std::size_t requests;
  };
  // A 503 is tried again while retries are left: one retry makes two requests, none leaves
  // Overloaded with 5000 ms. The "7" of the 429 is in seconds and becomes 7000 ms. The 403, 404
  // and 500 rows allow three retries and still expect a single request, because these statuses end
  // the call at once.
  const std::vector<Row> rows = {
      {"503 then success", [](FakeGeminiServer& s) {
         s.enqueue_status(503);
         s.enqueue_reply(FakeGeminiReply{"ok"});
       }, 1, std::nullopt, 2},
      {"last 503", [](FakeGeminiServer& s) { s.enqueue_status(503); }, 0, LlmError{LlmError::Overloaded{5000}}, 1},
      {"last 429", [](FakeGeminiServer& s) { s.enqueue_rate_limited(std::string("7")); }, 0,
       LlmError{LlmError::RateLimited{7000, std::nullopt}}, 1},
      {"bad key", [](FakeGeminiServer& s) { s.enqueue_error(403, "denied", "PERMISSION_DENIED"); }, 3,
       LlmError{LlmError::AuthenticationFailed{"PERMISSION_DENIED: denied"}}, 1},
      {"no model", [](FakeGeminiServer& s) { s.enqueue_error(404, "gone", "NOT_FOUND"); }, 3,
       LlmError{LlmError::ModelNotFound{"NOT_FOUND: gone"}}, 1},
      {"server error", [](FakeGeminiServer& s) { s.enqueue_status(500, "<html>oops</html>"); }, 3,
       LlmError::api(500, std::string(kHtmlErrorPage)), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A fresh home and server for each row keep whatever a rate-limited call records, and any
    // unused reply, away from the next row.
    testing::ScopedHome home;
    FakeGeminiServer server;
    row.script(server);
    auto result = driver_for(server, row.retries)->complete(base_request());
    if (row.expected) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *row.expected) << result.error().display();
    } else {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(result->text(), "ok");
    }
    EXPECT_EQ(server.requests().size(), row.requests);
  }
}

}  // namespace
}  // namespace corvexa::llm::gemini
