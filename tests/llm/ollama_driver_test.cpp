// The Ollama chat driver: the bodies it builds (a golden table), the error
// mapping, and the blocking and newline-delimited calls against a scripted
// server, a cut-off stream included.

#include <gtest/gtest.h>

#include "core/sync.h"
#include "llm/ollama/ollama_driver.h"
#include "support/fake_ollama_server.h"
#include "support/request_body_cases.h"
#include "support/driver_stream.h"
#include "support/scoped_home.h"

namespace corvexa::llm::ollama {
namespace {

using testing::run_stream;
using testing::FakeOllamaReply;
using testing::FakeOllamaServer;
using testing::OllamaStreamFault;
using types::ContentBlock;
using types::Message;
using types::Role;

// Tests the Ollama driver from the request body up to whole calls. The request tests change a
// small base request and compare the JSON built from it, and the error test maps statuses and
// bodies without a server. The driver tests queue replies on a fake server, call it through a
// driver made for its address, and compare the blocking result with the streamed one. Replies have
// to be queued before the call that uses them.
CompletionRequest base_request() { return testing::hello_request("llama3", 0, 0.0F); }

TEST(OllamaRequest, BodiesMatchTheGoldenTable) {
  // Each row changes a copy of the base request and states the full body expected. The first row
  // changes nothing: the zeros given to the base request must produce no options object at all.
  const std::vector<testing::RequestBodyCase> cases = {
      {"no options when nothing is set", [](CompletionRequest&) {},
       R"({"model":"llama3","messages":[{"role":"user","content":"Hi"}],"stream":false,"think":false})"},
      {"options, format and thinking",
       [](CompletionRequest& r) {
         // The float 0.7F widened to double is about 0.699999988, yet the body must say 0.7, so
         // the builder has to convert it by its short decimal form.
         r.sampling.temperature = 0.7F;
         // The token limit leaves under another name, num_predict, inside options.
         r.sampling.max_tokens = 128;
         r.sampling.top_k = 40;
         r.response_format = types::ResponseFormat{types::ResponseFormat::Json{}};
         // The presence of a thinking config is what turns "think" to true; its fields keep their
         // defaults here.
         r.thinking = types::ThinkingConfig{};
         r.system = "Be brief.";
       },
       R"({"model":"llama3","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}],)"
       R"("stream":false,"think":true,"format":"json","options":{"temperature":0.7,"top_k":40,"num_predict":128}})"},
      {"tool history: calls without ids, results as tool messages",
       [](CompletionRequest& r) {
         Message call;
         call.role = Role::Assistant;
         // The three blocks merge into one assistant message: text as content, thinking as its own
         // field, and the call with name and arguments but without the id "c1".
         call.content = types::MessageContent::Blocks{
             ContentBlock::Text{"Looking.", std::nullopt}, ContentBlock::Thinking{"why", std::nullopt},
             ContentBlock::ToolUse{"c1", "lookup", Json{{"q", "x"}}, std::nullopt}};
         Message result;
         result.role = Role::User;
         ContentBlock::ToolResult r1;
         r1.tool_use_id = "c1";
         r1.tool_name = "lookup";
         // An empty tool result is sent as "(empty)", so the model still sees that the tool
         // answered.
         r1.content = "";
         // The text block beside a tool result is not sent, so this user message becomes exactly
         // one tool message.
         result.content = types::MessageContent::Blocks{r1, ContentBlock::Text{"ignored", std::nullopt}};
         r.messages = std::vector<Message>{Message::user("Go"), call, result};
       },
       R"({"model":"llama3","messages":[{"role":"user","content":"Go"},)"
       R"({"role":"assistant","content":"Looking.","tool_calls":[{"function":{"name":"lookup","arguments":{"q":"x"}}}],"thinking":"why"},)"
       R"j({"role":"tool","content":"(empty)","tool_name":"lookup"}],"stream":false,"think":false})j"},
  };
  testing::expect_bodies(cases, base_request(), [](const CompletionRequest& r) {
    auto body = build_ollama_request(r);
    EXPECT_TRUE(body) << body.error().display();
    return body ? *body : Json();
  });
  // A history that gives no message is refused before anything is sent.
  CompletionRequest empty = base_request();
  // A system prompt plus a history holding just a system message still builds a body. Refusal
  // starts when both are gone.
  empty.system = "S";
  empty.messages = std::vector<Message>{Message::system("only")};
  EXPECT_TRUE(build_ollama_request(empty));
  empty.messages = std::vector<Message>{};
  empty.system.reset();
  auto refused = build_ollama_request(empty);
  ASSERT_FALSE(refused);
  // The status is 0 because no HTTP reply exists at this point.
  EXPECT_EQ(refused.error(), LlmError::api(0, std::string(kNoMessages)));
}

TEST(OllamaErrors, StatusesAndBodiesPickTheError) {
  struct Row {
    std::uint16_t status;
    std::string body;
    LlmError expected;
  };
  // The message is the "error" field when the body is JSON that has one, otherwise the raw body,
  // and "HTTP 404" when the body is empty. The status picks the kind of error, and a 429 gets a
  // retry delay of 0.
  const std::vector<Row> rows = {
      {404, R"({"error":"model 'x' not found"})", LlmError{LlmError::ModelNotFound{"model 'x' not found"}}},
      {404, "", LlmError{LlmError::ModelNotFound{"HTTP 404"}}},
      {401, "nope", LlmError{LlmError::AuthenticationFailed{"nope"}}},
      {429, R"({"error":"busy"})", LlmError{LlmError::RateLimited{0, "busy"}}},
      {500, "<html>down</html>", LlmError::api(500, "<html>down</html>")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    EXPECT_EQ(map_http_error(row.status, row.body), row.expected);
  }
}

// No key is set in the options, which is why the test below can require that no authorization
// header is sent.
std::shared_ptr<OllamaDriver> driver_for(const FakeOllamaServer& server) {
  OllamaOptions options;
  options.base_url = server.root_url();
  options.timeout_secs = 20;
  return OllamaDriver::create(std::move(options));
}

// Ids are fresh on every reply, so responses are compared without them.
CompletionResponse without_ids(CompletionResponse r) {
  // A call's id is stored in the content block and again in tool_calls. Both copies are cleared,
  // or two equal replies would compare as different. The prefix is checked first, while the id is
  // still there.
  for (auto& block : r.content) {
    if (auto* use = block.get_if<ContentBlock::ToolUse>()) {
      EXPECT_TRUE(use->id.starts_with(kToolCallIdPrefix)) << use->id;
      use->id.clear();
    }
  }
  for (auto& call : r.tool_calls) call.id.clear();
  return r;
}

FakeOllamaReply tool_reply() {
  return FakeOllamaReply{"Checking — ☔", {{"lookup", Json("{\"q\":\"rain\"}")}}, "rain?"};
}

TEST(OllamaDriver, BlockingAndStreamedCallsGiveTheSameResponse) {
  FakeOllamaServer server;
  // Two copies of one reply: the blocking call takes the first and the streamed call the second,
  // so requests[0] and requests[1] below follow that order.
  server.enqueue_reply(tool_reply());
  server.enqueue_reply(tool_reply());
  auto driver = driver_for(server);
  auto blocking = driver->complete(base_request());
  ASSERT_TRUE(blocking) << blocking.error().display();
  auto streamed = run_stream(*driver, base_request());
  ASSERT_TRUE(streamed.result) << streamed.result.error().display();
  EXPECT_EQ(without_ids(*blocking), without_ids(*streamed.result));
  EXPECT_EQ(blocking->stop_reason, StopReason::ToolUse);
  EXPECT_EQ(blocking->usage, (TokenUsage{9, 4, 0, 0}));
  ASSERT_EQ(blocking->tool_calls.size(), 1u);
  EXPECT_EQ(blocking->tool_calls[0].input, Json({{"q", "rain"}}));
  ASSERT_FALSE(streamed.events.empty());
  // The completion event has to be the last one, after the text and tool events.
  EXPECT_NE(streamed.events.back().get_if<StreamEvent::ContentComplete>(), nullptr);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/chat");
  EXPECT_EQ(requests[0].json()["stream"], false);
  EXPECT_EQ(requests[1].json()["stream"], true);
  EXPECT_FALSE(requests[0].header("authorization"));
}

TEST(OllamaDriver, StreamsEndOnlyAtTheirDoneLine) {
  struct Row {
    std::string label;
    OllamaStreamFault fault;
    bool completes;
  };
  // In the second row the body ends without a line feed, so the reader must still handle the line
  // left in its buffer. In the third the text arrives but the done line does not, and the call
  // must fail instead of returning a partial answer as complete.
  const std::vector<Row> rows = {
      {"whole", OllamaStreamFault::None, true},
      {"last line without its line feed", OllamaStreamFault::NoFinalLineFeed, true},
      {"cut before done", OllamaStreamFault::NoDoneLine, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    FakeOllamaServer server;
    server.enqueue_reply(FakeOllamaReply{"Partial answer"}, row.fault);
    // The temporary driver pointer lives until the end of this statement, so the driver outlasts
    // the whole stream call.
    auto streamed = run_stream(*driver_for(server), base_request());
    if (row.completes) {
      ASSERT_TRUE(streamed.result) << streamed.result.error().display();
      EXPECT_EQ(streamed.result->usage.output_tokens, 4u);
      EXPECT_EQ(streamed.result->text(), "Partial answer");
    } else {
      ASSERT_FALSE(streamed.result);
      EXPECT_EQ(streamed.result.error(), LlmError::http(std::string(kStreamCutOff)));
      EXPECT_FALSE(streamed.completed());
    }
  }
}

}  // namespace
}  // namespace corvexa::llm::ollama
