// The streamed path of the chat-completions driver against the scripted fake
// server: retries (empty stream, 429), the rejection ladder on a stream,
// recoveries that send no event, and failures while a body is read.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/sync.h"
#include "llm/openai/openai_driver.h"
#include "support/fake_openai_server.h"
#include "support/scoped_home.h"

namespace corvexa::llm::openai {
namespace {

using testing::FakeOpenAiServer;
using testing::ScopedHome;
using E = StreamEvent;

std::shared_ptr<OpenAIDriver> quick_driver(const FakeOpenAiServer& server, std::uint32_t max_retries) {
  auto options = OpenAIDriverOptions::with_proxy_and_timeout(server.base_url(), std::nullopt, 10);
  options.max_retries = max_retries;
  options.retry_base_delay = std::chrono::milliseconds(1);
  return OpenAIDriver::create("sk-test", std::move(options));
}

CompletionRequest tool_request() {
  CompletionRequest r;
  r.model = "gpt-4o";
  r.sampling.max_tokens = 64;
  r.messages = std::vector<types::Message>{types::Message::user("Weather in Oslo?")};
  r.tools = std::vector<types::ToolDefinition>{{"get_weather", "Current weather", Json{{"type", "object"}}}};
  return r;
}

std::vector<StreamEvent> drain(StreamReceiver& rx) {
  std::vector<StreamEvent> out;
  while (auto e = rx.receive()) out.push_back(*std::move(e));
  return out;
}

struct Streamed {
  CompletionResult result;
  std::vector<StreamEvent> events;
};

Streamed run_stream(OpenAIDriver& driver, CompletionRequest request = tool_request()) {
  auto [tx, rx] = core::bounded_channel<StreamEvent>(256);
  Streamed out{driver.stream(std::move(request), std::move(tx)), {}};
  out.events = drain(rx);
  return out;
}

TEST(OpenAIStream, EmptyStreamIsRetriedAndOnlyTheLastAttemptSendsEvents) {
  FakeOpenAiServer server;
  server.enqueue_stream({FakeOpenAiServer::finish_chunk("stop")});
  server.enqueue_stream({FakeOpenAiServer::text_chunk("hi"), FakeOpenAiServer::finish_chunk("stop"),
                         FakeOpenAiServer::usage_chunk(3, 1)});
  auto s = run_stream(*quick_driver(server, 1));
  ASSERT_TRUE(s.result) << s.result.error().display();
  EXPECT_EQ(s.result->text(), "hi");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(s.events, (std::vector<StreamEvent>{E::TextDelta{"hi"},
                                                E::ContentComplete{StopReason::EndTurn, TokenUsage{3, 1, 0, 0}}}));

  FakeOpenAiServer last;
  last.enqueue_stream({FakeOpenAiServer::finish_chunk("stop")});
  auto failed = run_stream(*quick_driver(last, 0));
  ASSERT_FALSE(failed.result);
  EXPECT_EQ(failed.result.error().display(),
            "HTTP error: OpenAI-compatible SSE stream ended without content, tool calls, or usage");
}

TEST(OpenAIStream, SuccessAfterToolsWereDroppedIsUnsupportedTools) {
  FakeOpenAiServer server;
  server.enqueue_provider_error(400, "tools are not supported by this model", "invalid_request_error");
  server.enqueue_stream({FakeOpenAiServer::text_chunk("plain"), FakeOpenAiServer::finish_chunk("stop")});
  auto s = run_stream(*quick_driver(server, 1));
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error(), LlmError{LlmError::ToolsUnsupported{"gpt-4o"}});
  EXPECT_TRUE(s.events.empty());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].json().contains("tools"));
}

TEST(OpenAIStream, RecoveredToolCallSendsNoEvent) {
  FakeOpenAiServer server;
  server.enqueue_json(Json{{"error",
                            {{"message", "tool call validation failed"},
                             {"code", "tool_use_failed"},
                             {"failed_generation", R"(<function=get_weather{"city":"Oslo"}</function>)"}}}},
                      400);
  auto s = run_stream(*quick_driver(server, 0));
  ASSERT_TRUE(s.result) << s.result.error().display();
  ASSERT_EQ(s.result->tool_calls.size(), 1u);
  EXPECT_EQ(s.result->tool_calls[0].id, "groq_recovered_0");
  EXPECT_EQ(s.result->tool_calls[0].input, (Json{{"city", "Oslo"}}));
  EXPECT_TRUE(s.events.empty());
}

TEST(OpenAIStream, RejectedStreamOptionsAreDroppedOnTheRetry) {
  FakeOpenAiServer server;
  server.enqueue_provider_error(400, "Unrecognized request argument supplied: stream_options", "invalid_request_error");
  server.enqueue_stream({FakeOpenAiServer::text_chunk("ok"), FakeOpenAiServer::finish_chunk("stop")});
  auto s = run_stream(*quick_driver(server, 1));
  ASSERT_TRUE(s.result) << s.result.error().display();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].json().contains("stream_options"));
  EXPECT_FALSE(requests[1].json().contains("stream_options"));
  EXPECT_TRUE(requests[1].json()["stream"].get<bool>());
}

TEST(OpenAIStream, RateLimitedStreamRetriesThenGivesUp) {
  FakeOpenAiServer server;
  server.enqueue_rate_limited("0");
  server.enqueue_stream({FakeOpenAiServer::text_chunk("after wait"), FakeOpenAiServer::finish_chunk("stop")});
  auto s = run_stream(*quick_driver(server, 1));
  ASSERT_TRUE(s.result) << s.result.error().display();
  EXPECT_EQ(s.result->text(), "after wait");
  EXPECT_EQ(server.requests().size(), 2u);

  ScopedHome home;  // the 429 records a lockout there
  FakeOpenAiServer limited;
  limited.enqueue_rate_limited("7");
  auto once = run_stream(*quick_driver(limited, 0));
  ASSERT_FALSE(once.result);
  EXPECT_EQ(once.result.error().display(), "Rate limited, retry after 7000ms");
}

TEST(OpenAIStream, UnreadableRejectedBodyGoesToTheLadderAsEmpty) {
  FakeOpenAiServer server;
  server.enqueue_raw("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"err");
  auto s = run_stream(*quick_driver(server, 0));
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error(), LlmError::api(400, ""));
}

TEST(OpenAIStream, ReadErrorAfterTheConsumerLeftIsReceiverDropped) {
  FakeOpenAiServer server;
  const std::string line = "data: " + FakeOpenAiServer::text_chunk("one").dump() + "\n\n";
  server.enqueue_raw(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "{:x}\r\n{}\r\n",
                                 line.size(), line));
  auto [tx, rx] = core::bounded_channel<StreamEvent>(4);
  rx.close();
  auto result = quick_driver(server, 0)->stream(tool_request(), std::move(tx));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "HTTP error: stream receiver dropped");
}

TEST(OpenAIStream, ThinkingOnlyReplyIsMarkedSynthesized) {
  FakeOpenAiServer server;
  server.enqueue_stream({FakeOpenAiServer::reasoning_chunk("first\n\nsecond"), FakeOpenAiServer::finish_chunk("stop")});
  server.enqueue_json(Json::parse(R"({"choices":[{"message":{"reasoning_content":"only this"}}]})"));
  server.enqueue_chat("written");
  auto driver = quick_driver(server, 0);
  auto s = run_stream(*driver);
  ASSERT_TRUE(s.result) << s.result.error().display();
  EXPECT_EQ(s.result->text(), "second");
  EXPECT_TRUE(s.result->text_synthesized_from_thinking);
  auto blocking = driver->complete(tool_request());
  ASSERT_TRUE(blocking) << blocking.error().display();
  EXPECT_TRUE(blocking->text_synthesized_from_thinking);
  auto plain = driver->complete(tool_request());
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_FALSE(plain->text_synthesized_from_thinking);
}

TEST(OpenAIStream, AttemptsAreCountedInTheDriversMetrics) {
  FakeOpenAiServer server;
  server.enqueue_chat("one");
  HttpCallMetrics metrics;
  auto options = OpenAIDriverOptions::with_proxy_and_timeout(server.base_url(), std::nullopt, 10);
  auto driver = OpenAIDriver::create("", std::move(options), metrics);
  ASSERT_TRUE(driver->complete(tool_request()));
  EXPECT_EQ(metrics.total(), 1u);
  EXPECT_EQ(metrics.failed(), 0u);
}

TEST(OpenAIDriverNeverThrows, InvalidUtf8InTheHistoryIsSentReplaced) {
  FakeOpenAiServer server;
  server.enqueue_chat("fine");
  server.enqueue_stream({FakeOpenAiServer::text_chunk("fine"), FakeOpenAiServer::finish_chunk("stop")});
  auto driver = quick_driver(server, 0);
  auto request = tool_request();
  request.messages = std::vector<types::Message>{types::Message::user("bad \xFF byte")};
  CompletionResult blocking;
  ASSERT_NO_THROW(blocking = driver->complete(request));
  ASSERT_TRUE(blocking) << blocking.error().display();
  Streamed streamed;
  ASSERT_NO_THROW(streamed = run_stream(*driver, request));
  ASSERT_TRUE(streamed.result) << streamed.result.error().display();
  for (const auto& sent : server.requests()) EXPECT_NE(sent.body.find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::llm::openai
