// The chat-completions driver built by the factory, against the scripted fake
// OpenAI-compatible server: the exact bodies sent and the responses and events
// produced.

#include <gtest/gtest.h>

#include "core/sync.h"
#include "llm/openai/driver_factory.h"
#include "support/fake_openai_server.h"
#include "core/env.h"
#include "support/log_capture.h"
#include "support/recording_proxy.h"
#include "support/scoped_home.h"

namespace corvexa::llm::openai {
namespace {

using testing::FakeOpenAiServer;
using testing::ScopedHome;
using types::ContentBlock;
using E = StreamEvent;

// Drives the chat-completions driver over HTTP against a scripted server and checks both ends: the
// request the server recorded and the result or events the caller got. A test queues its replies,
// builds a driver for the server's address, and sends the same weather request through complete or
// stream. Streaming tests hand the sending end of a channel to the call and read the events out
// once it has returned. Replies are used up in the order they were queued, so the order of the
// enqueue calls is part of each test.
std::shared_ptr<LlmDriver> driver_for(const FakeOpenAiServer& server, std::uint32_t max_retries = 0) {
  DriverConfig config;
  config.provider = "fake-local";
  config.api_key = "sk-test";
  config.base_url = server.base_url();
  config.max_retries = max_retries;
  auto built = create_driver(config);
  // A fatal ASSERT can't be used in a function that returns a value, so a failed build is recorded
  // here and null is returned. Callers that go on to use the driver repeatedly assert on the
  // pointer first.
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return built ? *built : nullptr;
}

CompletionRequest weather_request() {
  CompletionRequest r;
  r.model = "gpt-4o";
  r.sampling.max_tokens = 256;
  // 0.5 is exact in binary, so it prints as 0.5 in the body that is compared as text.
  r.sampling.temperature = 0.5F;
  r.system = "You are terse.";
  r.messages = std::vector<types::Message>{types::Message::user("Weather in Oslo?")};
  r.tools = std::vector<types::ToolDefinition>{
      {"get_weather", "Current weather", Json::parse(R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})")}};
  // This id travels in the x-corvexa-agent-id header and must not show up in the body.
  r.radur_id = "agent-1";
  return r;
}

// The closing brace is left off on purpose: the blocking test appends "}", and the streaming test
// appends the stream fields and then the brace. The comparison is by text, so the order of the
// fields counts.
constexpr std::string_view kWeatherBody =
    R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are terse."},{"role":"user","content":"Weather in Oslo?"}],)"
    R"("max_tokens":256,"temperature":0.5,"tools":[{"type":"function","function":{"name":"get_weather","description":"Current weather",)"
    R"("parameters":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}}],"tool_choice":"auto")";

// Called after stream() has returned, with the sender already moved into that call, so the loop
// ends once the stored events are read. Nothing reads during the call, so a test's channel
// capacity has to exceed the number of events it expects: 256 for six events in the tool-call
// test.
std::vector<StreamEvent> drain(StreamReceiver& rx) {
  std::vector<StreamEvent> out;
  while (auto e = rx.receive()) out.push_back(*std::move(e));
  return out;
}

TEST(OpenAIDriverE2E, BlockingCompletionWithToolCall) {
  FakeOpenAiServer server;
  server.enqueue_chat("", {{"call_7", "get_weather", R"({"city":"Oslo"})"}}, FakeOpenAiServer::Usage{42, 9, 4});
  auto driver = driver_for(server);
  ASSERT_TRUE(driver);
  auto result = driver->complete(weather_request());
  ASSERT_TRUE(result) << result.error().display();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, std::string(kWeatherBody) + "}");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("x-corvexa-agent-id"), "agent-1");

  const Json input = {{"city", "Oslo"}};
  // The empty text in the reply gives no text block, so the tool call is the whole content. The
  // same call is listed again in tool_calls, with its arguments parsed.
  EXPECT_EQ(result->content, (std::vector<ContentBlock>{ContentBlock::ToolUse{"call_7", "get_weather", input, std::nullopt}}));
  EXPECT_EQ(result->tool_calls, (std::vector<types::ToolCall>{{"call_7", "get_weather", input}}));
  EXPECT_EQ(result->stop_reason, StopReason::ToolUse);
  // The cached count 4, third in the server's usage, lands in the fourth field here; the third
  // stays 0.
  EXPECT_EQ(result->usage, (TokenUsage{42, 9, 0, 4}));
}

TEST(OpenAIDriverE2E, DeeplyNestedRepliesFailCleanly) {
  // A reply nested 10,000 levels: a clear parse error, and the process lives.
  FakeOpenAiServer server;
  // Apart from its depth this is valid JSON with balanced brackets, so the failure can only come
  // from the nesting limit.
  server.enqueue_status(200, R"({"choices":[],"x":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}");
  // Tool arguments nested 200,000 levels are held as the malformed-input
  // marker, never as a value of that depth.
  server.enqueue_chat("", {{"call_1", "get_weather", std::string(200'000, '[') + std::string(200'000, ']')}});
  auto driver = driver_for(server);
  ASSERT_TRUE(driver);
  auto deep = driver->complete(weather_request());
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().display().find("recursion limit exceeded"), std::string::npos) << deep.error().display();
  auto args = driver->complete(weather_request());
  // Bad arguments do not fail the call. The reply itself is shallow, because the arguments are a
  // string inside it, and only parsing that string meets the depth.
  ASSERT_TRUE(args) << args.error().display();
  ASSERT_EQ(args->tool_calls.size(), 1u);
  EXPECT_TRUE(args->tool_calls[0].input.contains("__args_truncated"));
}

TEST(OpenAIDriverE2E, DeeplyNestedStreamPayloadFailsCleanly) {
  // A stream whose only payload is nested 10,000 levels: the reader refuses
  // the payload, the stream ends with nothing usable and the call fails with
  // the empty-stream error. The process lives and the driver serves the next
  // stream.
  FakeOpenAiServer server;
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  auto reply = FakeOpenAiServer::sse({});
  // The deep payload goes in front of what sse({}) already holds, so it is read before the
  // stream's ending. Its text "lost" sits at a harmless depth, but the payload is refused as a
  // whole.
  reply.body.insert(reply.body.begin(),
                    FakeOpenAiServer::Segment{R"(data: {"choices":[{"delta":{"content":"lost"}}],"x":)" + deep + "}\n\n"});
  server.enqueue(std::move(reply));
  server.enqueue_stream({FakeOpenAiServer::text_chunk("fine"), FakeOpenAiServer::finish_chunk("stop")});
  auto driver = driver_for(server);
  ASSERT_TRUE(driver);

  auto [tx, rx] = core::bounded_channel<StreamEvent>(16);
  auto failed = driver->stream(weather_request(), std::move(tx));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("SSE stream ended without content"), std::string::npos)
      << failed.error().display();
  // No event at all: "lost" must not reach the consumer before the payload is refused.
  EXPECT_TRUE(drain(rx).empty());

  // The first sender was moved into the failed call, so the second stream needs a channel of its
  // own.
  auto [tx2, rx2] = core::bounded_channel<StreamEvent>(16);
  auto next = driver->stream(weather_request(), std::move(tx2));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->text(), "fine");
}

TEST(OpenAIDriverE2E, StreamedCompletionWithToolCall) {
  FakeOpenAiServer server;
  // Just the first tool chunk carries the id and name; the later ones are joined to it by index 0.
  // Their pieces {"city": and "Oslo"} are not valid JSON alone, so the input can be parsed only
  // after the last one.
  server.enqueue_stream({FakeOpenAiServer::text_chunk("Checking"),
                         FakeOpenAiServer::tool_call_chunk(0, "call_1", "get_weather", ""),
                         FakeOpenAiServer::tool_call_chunk(0, "", "", R"({"city":)"),
                         FakeOpenAiServer::tool_call_chunk(0, "", "", R"("Oslo"})"),
                         FakeOpenAiServer::finish_chunk("tool_calls"), FakeOpenAiServer::usage_chunk(30, 12)});
  auto driver = driver_for(server);
  ASSERT_TRUE(driver);
  auto [tx, rx] = core::bounded_channel<StreamEvent>(256);
  auto result = driver->stream(weather_request(), std::move(tx));
  ASSERT_TRUE(result) << result.error().display();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A streamed request is the blocking body plus these two fields, and include_usage asks the
  // server for the closing usage chunk.
  EXPECT_EQ(requests[0].body, std::string(kWeatherBody) + R"(,"stream":true,"stream_options":{"include_usage":true}})");

  const Json input = {{"city", "Oslo"}};
  // The first tool chunk has empty arguments and gives no input delta. The usage chunk comes after
  // the finish chunk, so the completion event has to wait for it in order to carry 30 and 12.
  EXPECT_EQ(drain(rx), (std::vector<StreamEvent>{
                           E::TextDelta{"Checking"}, E::ToolUseStart{"call_1", "get_weather"},
                           E::ToolInputDelta{R"({"city":)"}, E::ToolInputDelta{R"("Oslo"})"},
                           E::ToolUseEnd{"call_1", "get_weather", input},
                           E::ContentComplete{StopReason::ToolUse, TokenUsage{30, 12, 0, 0}}}));
  EXPECT_EQ(result->content, (std::vector<ContentBlock>{ContentBlock::Text{"Checking", std::nullopt},
                                                         ContentBlock::ToolUse{"call_1", "get_weather", input, std::nullopt}}));
  EXPECT_EQ(result->tool_calls, (std::vector<types::ToolCall>{{"call_1", "get_weather", input}}));
  EXPECT_EQ(result->stop_reason, StopReason::ToolUse);
}

TEST(OpenAIDriverE2E, StreamSplitInsideAUtf8Sequence) {
  FakeOpenAiServer server;
  FakeOpenAiServer::SseOptions split;
  split.split_utf8 = true;
  // The literal is split before the 5 because a hex escape takes every hex digit that follows:
  // \xAC5 would be read as one escape.
  server.enqueue_stream({FakeOpenAiServer::text_chunk("Pri\xC3\xA9s "), FakeOpenAiServer::text_chunk("\xE2\x82\xAC" "5 \xF0\x9F\x98\x80"),
                         FakeOpenAiServer::finish_chunk("stop"), FakeOpenAiServer::usage_chunk(3, 4)},
                        split);
  auto driver = driver_for(server);
  ASSERT_TRUE(driver);
  auto [tx, rx] = core::bounded_channel<StreamEvent>(64);
  auto result = driver->stream(weather_request(), std::move(tx));
  ASSERT_TRUE(result) << result.error().display();
  // There is one delta for each text chunk, each with whole characters, although the bytes were
  // cut inside a character on the wire.
  EXPECT_EQ(drain(rx), (std::vector<StreamEvent>{E::TextDelta{"Pri\xC3\xA9s "}, E::TextDelta{"\xE2\x82\xAC" "5 \xF0\x9F\x98\x80"},
                                                 E::ContentComplete{StopReason::EndTurn, TokenUsage{3, 4, 0, 0}}}));
  EXPECT_EQ(result->text(), "Pri\xC3\xA9s \xE2\x82\xAC" "5 \xF0\x9F\x98\x80");
}

TEST(OpenAIDriverE2E, StreamEndsWhenTheConsumerIsGone) {
  FakeOpenAiServer server;
  server.enqueue_stream({FakeOpenAiServer::text_chunk("one"), FakeOpenAiServer::text_chunk("two"),
                         FakeOpenAiServer::finish_chunk("stop")});
  auto driver = driver_for(server);
  ASSERT_TRUE(driver);
  auto [tx, rx] = core::bounded_channel<StreamEvent>(4);
  // Closing the receiver before the call means the driver's first send finds nobody listening. The
  // call has to stop with an error instead of reading the stream to its end.
  rx.close();
  auto result = driver->stream(weather_request(), std::move(tx));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "HTTP error: stream receiver dropped");
}

TEST(OpenAIDriverE2E, MidStreamErrorFrameEndsTheCall) {
  FakeOpenAiServer server;
  // The second frame is an error object sent in the middle of a stream that began normally. It has
  // no status of its own; the type insufficient_quota is what gives the 402 checked below.
  server.enqueue_stream({FakeOpenAiServer::text_chunk("partial"),
                         Json{{"error", {{"message", "quota gone"}, {"type", "insufficient_quota"}}}}});
  auto driver = driver_for(server);
  auto [tx, rx] = core::bounded_channel<StreamEvent>(16);
  auto result = driver->stream(weather_request(), std::move(tx));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "API error (402): quota gone");
  // Text sent before the error stays delivered, but no completion event follows it.
  EXPECT_EQ(drain(rx), (std::vector<StreamEvent>{E::TextDelta{"partial"}}));
}

TEST(OpenAIDriverE2E, BlockingReplyConversion) {
  struct Case {
    std::string name;
    Json reply;
    std::string expected;  // display of the error, or the response's content as JSON
  };
  // The second row has no choices either, yet the missing usage field is what gets reported. When
  // both forms of reasoning are present, the separate field is kept, and the tagged text is
  // dropped from the thinking and from the answer. A reply with thinking alone gets its last
  // paragraph as text: "one\n\ntwo" gives "two".
  const Case cases[] = {
      {"no choices", Json::parse(R"({"choices":[]})"), "Parse error: No choices in response"},
      {"usage without prompt_tokens", Json::parse(R"({"choices":[],"usage":{"completion_tokens":1}})"),
       "Parse error: missing field `prompt_tokens`"},
      {"think tags", Json::parse(R"({"choices":[{"message":{"content":"<think>plan</think> Answer"},"finish_reason":"stop"}]})"),
       R"([{"type":"thinking","thinking":"plan"},{"type":"text","text":"Answer"}])"},
      {"reasoning wins over tags",
       Json::parse(R"({"choices":[{"message":{"content":"<think>tagged</think>Answer","reasoning_content":"sep"}}]})"),
       R"([{"type":"thinking","thinking":"sep"},{"type":"text","text":"Answer"}])"},
      {"thinking only", Json::parse(R"({"choices":[{"message":{"reasoning_content":"one\n\ntwo"}}]})"),
       R"([{"type":"thinking","thinking":"one\n\ntwo"},{"type":"text","text":"two"}])"},
  };
  for (const auto& c : cases) {
    FakeOpenAiServer server;
    server.enqueue_json(c.reply);
    auto result = driver_for(server)->complete(weather_request());
    if (result) {
      // The content is rebuilt from just the type and the text of each block, so other block
      // fields play no part in the comparison.
      Json blocks = Json::array();
      for (const auto& b : result->content) {
        if (const auto* t = b.get_if<ContentBlock::Text>()) blocks.push_back({{"type", "text"}, {"text", t->text}});
        if (const auto* t = b.get_if<ContentBlock::Thinking>())
          blocks.push_back({{"type", "thinking"}, {"thinking", t->thinking}});
      }
      // Compared as text, so Json has to write keys in the order they were added, with "type"
      // first. A row that expects an error also fails here if the call succeeds.
      EXPECT_EQ(blocks.dump(), c.expected) << c.name;
    } else {
      // Only the start is compared, since a parse error may go on with further detail.
      EXPECT_TRUE(result.error().display().starts_with(c.expected)) << c.name << ": " << result.error().display();
    }
  }
}

TEST(OpenAIDriverE2E, CacheReadCountAndFinishReasons) {
  FakeOpenAiServer server;
  // Three choices in one reply: the cached count in the details is 0, so prompt_cache_hit_tokens
  // gives 12; "length" yields MaxTokens even though a tool call is present; and arguments that are
  // not JSON become the marker object.
  server.enqueue_json(Json::parse(
      R"({"choices":[{"message":{"content":"x","tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"not json"}}]},"finish_reason":"length"}],)"
      R"("usage":{"prompt_tokens":5,"completion_tokens":6,"prompt_tokens_details":{"cached_tokens":0},"prompt_cache_hit_tokens":12}})"));
  auto result = driver_for(server)->complete(weather_request());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->usage, (TokenUsage{5, 6, 0, 12}));
  EXPECT_EQ(result->stop_reason, StopReason::MaxTokens);
  ASSERT_EQ(result->tool_calls.size(), 1u);
  EXPECT_EQ(result->tool_calls[0].input["__args_truncated"], true);
}

TEST(OpenAIDriverE2E, RejectionsAndRetries) {
  FakeOpenAiServer server;
  // The first reply rejects the tools, and the driver repeats the request without them. That
  // second call succeeds, but its "plain answer" is not returned: the caller gets an error saying
  // the model can't use tools.
  server.enqueue_provider_error(400, "tools are not supported by this model", "invalid_request_error");
  server.enqueue_chat("plain answer");
  auto driver = driver_for(server, 1);
  auto result = driver->complete(weather_request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Model 'gpt-4o' does not support tool/function calling (tools were rejected, but a tool-less retry "
            "succeeded)");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // tool_choice has to go along with the tools, as it has no meaning without them.
  EXPECT_FALSE(requests[1].json().contains("tools"));
  EXPECT_FALSE(requests[1].json().contains("tool_choice"));

  ScopedHome home;  // the 429 records a lockout there
  FakeOpenAiServer limited;
  limited.enqueue_rate_limited("7");
  // With no retries allowed the 429 is returned at once. The server's "7" is in seconds and the
  // message in milliseconds, so it reads 7000ms.
  auto once = driver_for(limited, 0);
  auto rl = once->complete(weather_request());
  ASSERT_FALSE(rl);
  EXPECT_EQ(rl.error().display(), "Rate limited, retry after 7000ms");
}

TEST(OpenAIDriverE2E, ReportsTheQuotaOfSuccessfulReplies) {
  FakeOpenAiServer server;
  auto nearly_spent = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("fine"));
  // Of 200,000 tokens 30,000 remain, so 170,000 are used, which is the 85% looked for in the log.
  nearly_spent.headers = FakeOpenAiServer::rate_limit_headers("tokens", 200'000, 30'000, "75");
  server.enqueue(nearly_spent);
  auto plenty = FakeOpenAiServer::json_reply(200, FakeOpenAiServer::chat_completion("fine"));
  // One of 500 requests is used, far from the limit, so this reply gives the OK line. The third
  // reply has no quota headers and must log neither line.
  plenty.headers = FakeOpenAiServer::rate_limit_headers("requests", 500, 499, "1");
  server.enqueue(plenty);
  server.enqueue_chat("no quota headers");
  auto driver = driver_for(server);
  // The capture has to exist before the calls, and it is opened at Debug level so that quieter
  // lines are kept as well.
  testing::LogCapture log(core::log::Level::Debug);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(driver->complete(weather_request()));
  const std::string text = log.text();
  EXPECT_EQ(log.count("OpenAI-compatible rate limit warning:"), 1u) << text;
  EXPECT_EQ(log.count("OpenAI-compatible rate limits OK:"), 1u) << text;
  EXPECT_NE(text.find("Tokens/min at 85%"), std::string::npos) << text;
  EXPECT_NE(text.find("target=corvexa::rate_limit"), std::string::npos) << text;
}

TEST(OpenAIDriverE2E, AProvidersOwnProxyCarriesItsRequestsWithoutTouchingTheEnvironment) {
  testing::RecordingProxy proxy;
  FakeOpenAiServer server;
  server.enqueue_chat("through the proxy");
  // Built by hand because driver_for has no way to set a proxy.
  DriverConfig config;
  config.provider = "fake-local";
  config.api_key = "sk-test";
  config.base_url = server.base_url();
  config.proxy_url = proxy.url();
  auto driver = create_driver(config);
  ASSERT_TRUE(driver) << driver.error().display();
  auto result = (*driver)->complete(weather_request());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text(), "through the proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A plain HTTP request through a proxy names the full URL as its target, not just the path, so
  // the server's address appears here.
  EXPECT_EQ(proxy.requests()[0].target, server.base_url() + "/chat/completions");
  EXPECT_EQ(proxy.requests()[0].header("authorization"), "Bearer sk-test");
  // The provider's proxy stays with its client: nothing is exported.
  EXPECT_NE(core::env_get("HTTP_PROXY"), proxy.url());
  // This also needs HTTP_PROXY to be unset in the environment the tests are started from.
  EXPECT_EQ(std::getenv("HTTP_PROXY"), nullptr);
}

}  // namespace
}  // namespace corvexa::llm::openai
