#include "core/http/http_client.h"
#include "core/text.h"
#include "support/fake_openai_server.h"

#include <fmt/core.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

namespace corvexa::core::http {
namespace {

using testing::FakeOpenAiServer;
using namespace std::chrono_literals;

Request post_json(const FakeOpenAiServer& server, std::string body) {
  return Request{.method = Method::Post,
                 .url = server.base_url() + "/chat/completions",
                 .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test-key"}},
                 .body = std::move(body)};
}

// Collects a streamed response: the head once, the body fragment by fragment.
struct Collected {
  std::optional<ResponseHead> head;
  std::vector<std::string> chunks;
  bool chunk_before_head = false;

  std::string joined() const {
    std::string out;
    for (const auto& c : chunks) out += c;
    return out;
  }
  StreamHandler handler(std::function<bool(std::size_t)> keep_going = nullptr) {
    return StreamHandler{
        .on_head = [this](const ResponseHead& h) { head = h; },
        .on_chunk = [this, keep_going](std::string_view chunk) {
          chunk_before_head = chunk_before_head || !head;
          chunks.emplace_back(chunk);
          return keep_going ? keep_going(chunks.size()) : true;
        }};
  }
};

TEST(HttpClient, BlockingPostSendsHeadersAndBodyAndReadsTheReply) {
  FakeOpenAiServer server;
  server.enqueue_chat("Hello there");
  HttpClient client;
  const std::string body = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";

  auto response = client.send(post_json(server, body));

  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("content-type"), "application/json");
  EXPECT_EQ(response->version, "HTTP/1.1");
  EXPECT_EQ(response->remote, fmt::format("127.0.0.1:{}", server.port()));
  EXPECT_EQ(Json::parse(response->body), FakeOpenAiServer::chat_completion("Hello there"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].json()["messages"][0]["content"], "hi");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test-key");
  EXPECT_EQ(requests[0].header("user-agent"), "corvexa/2026.11.18");
  EXPECT_EQ(requests[0].header("expect"), std::nullopt);
}

TEST(HttpClient, SequentialRequestsReuseOneConnection) {
  FakeOpenAiServer server;
  server.enqueue_chat("one");
  server.enqueue_chat("two");
  HttpClient client;

  ASSERT_TRUE(client.send(post_json(server, "{}")));
  ASSERT_TRUE(client.send(Request{.url = server.base_url() + "/models?limit=1"}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/v1/models?limit=1");
  EXPECT_EQ(requests[1].path, "/v1/models");
  EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST(HttpClient, OneClientServesSeveralThreadsAtOnce) {
  FakeOpenAiServer server;
  constexpr int kThreads = 4;
  for (int i = 0; i < kThreads; ++i) server.enqueue_chat("same");
  HttpClient client;
  std::vector<std::expected<Response, HttpError>> results(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { results[i] = client.send(post_json(server, fmt::format("{{\"n\":{}}}", i))); });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->status, 200);
  }
  EXPECT_TRUE(server.wait_for_requests(kThreads, 0ms));
  EXPECT_FALSE(server.wait_for_requests(kThreads + 1, 10ms));
}

TEST(HttpClient, ErrorStatusesAreResponsesWithTheirHeadersAndBodies) {
  FakeOpenAiServer server;
  server.enqueue_rate_limited("7", "slow down");
  server.enqueue_status(503, "upstream down");
  server.enqueue_provider_error(400, "bad model", "invalid_request_error", "model_not_found");
  HttpClient client;

  auto limited = client.send(post_json(server, "{}"));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->header("Retry-After"), "7");
  EXPECT_EQ(limited->body, R"({"error":{"message":"slow down","type":"rate_limit_exceeded"}})");

  auto unavailable = client.send(post_json(server, "{}"));
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->status, 503);
  EXPECT_FALSE(unavailable->is_success());
  EXPECT_EQ(unavailable->body, "upstream down");

  auto rejected = client.send(post_json(server, "{}"));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->status, 400);
  EXPECT_EQ(rejected->body,
            R"({"error":{"message":"bad model","type":"invalid_request_error","code":"model_not_found"}})");

  // The script is used up: the server says so with a 500.
  auto exhausted = client.send(post_json(server, "{}"));
  ASSERT_TRUE(exhausted);
  EXPECT_EQ(exhausted->status, 500);
  EXPECT_EQ(Json::parse(exhausted->body)["error"]["message"],
            "fake OpenAI server: no scripted reply left for this request");
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST(HttpClient, RawRepliesAreReadAsSentAndAnEmptyReplyIsATransferError) {
  FakeOpenAiServer server;
  server.enqueue_raw("HTTP/1.1 202 Accepted\r\nX-Thing: a b\r\nContent-Length: 2\r\n\r\nhi");
  server.enqueue_raw("");
  HttpClient client;

  auto accepted = client.send(post_json(server, "{}"));
  ASSERT_TRUE(accepted) << accepted.error().display();
  EXPECT_EQ(accepted->status, 202);
  EXPECT_EQ(accepted->header("x-thing"), "a b");
  EXPECT_EQ(accepted->body, "hi");

  auto empty = client.send(post_json(server, "{}"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, HttpErrorKind::Transfer);
  EXPECT_EQ(empty.error().display(), "transfer failed: Empty reply from server");
}

TEST(HttpClient, StreamingDeliversTheBodyAsItArrivesAfterTheHead) {
  FakeOpenAiServer server;
  const std::vector<Json> chunks = {FakeOpenAiServer::text_chunk("Hel"), FakeOpenAiServer::text_chunk("lo"),
                                    FakeOpenAiServer::finish_chunk("stop"),
                                    FakeOpenAiServer::usage_chunk(3, 2)};
  server.enqueue_stream(chunks, {.delay_between = 50ms});
  HttpClient client;
  Collected got;

  auto head = client.send_streaming(post_json(server, "{}"), got.handler());

  ASSERT_TRUE(head) << head.error().display();
  EXPECT_EQ(head->status, 200);
  ASSERT_TRUE(got.head);
  EXPECT_EQ(got.head->header("content-type"), "text/event-stream");
  EXPECT_FALSE(got.chunk_before_head);
  std::string expected;
  for (const auto& c : chunks) expected += "data: " + c.dump() + "\n\n";
  expected += "data: [DONE]\n\n";
  EXPECT_EQ(got.joined(), expected);
  // The server pauses between events, so each reaches the receiver on its own.
  EXPECT_GE(got.chunks.size(), chunks.size() + 1);
}

TEST(HttpClient, StreamingHandsOverACharacterSplitAcrossWritesAsSent) {
  FakeOpenAiServer server;
  server.enqueue_stream({FakeOpenAiServer::text_chunk("h\xC3\xA9llo \xE2\x82\xAC")}, {.split_utf8 = true});
  HttpClient client;
  Collected got;

  ASSERT_TRUE(client.send_streaming(post_json(server, "{}"), got.handler()));

  ASSERT_GE(got.chunks.size(), 2u);
  EXPECT_FALSE(core::is_valid_utf8(got.chunks[0]));  // ends inside "é"
  EXPECT_EQ(got.chunks[0].back(), '\xC3');
  EXPECT_TRUE(core::is_valid_utf8(got.joined()));
  EXPECT_NE(got.joined().find("h\xC3\xA9llo \xE2\x82\xAC"), std::string::npos);
}

TEST(HttpClient, StopTokenCancelsAStreamMidway) {
  FakeOpenAiServer server;
  server.enqueue_stream({FakeOpenAiServer::text_chunk("a"), FakeOpenAiServer::text_chunk("b")},
                        {.delay_between = 60s});
  HttpClient client;
  std::stop_source stop;
  Collected got;

  auto head = client.send_streaming(post_json(server, "{}"), got.handler([&](std::size_t) {
                                      stop.request_stop();
                                      return true;
                                    }),
                                    stop.get_token());

  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(head.error().display(), "request cancelled");
  EXPECT_EQ(got.joined(), "data: " + FakeOpenAiServer::text_chunk("a").dump() + "\n\n");

  // The client is still usable afterwards, on a fresh connection.
  server.enqueue_chat("after");
  auto after = client.send(post_json(server, "{}"));
  ASSERT_TRUE(after) << after.error().display();
  EXPECT_EQ(after->status, 200);
}

TEST(HttpClient, AStopRequestedBeforeSendingSendsNothing) {
  FakeOpenAiServer server;
  HttpClient client;
  std::stop_source stop;
  stop.request_stop();

  auto response = client.send(post_json(server, "{}"), stop.get_token());

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::Cancelled);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, AReceiverThatAnswersFalseStopsTheTransfer) {
  FakeOpenAiServer server;
  server.enqueue_stream({FakeOpenAiServer::text_chunk("a"), FakeOpenAiServer::text_chunk("b")},
                        {.delay_between = 60s});
  HttpClient client;
  Collected got;

  auto head = client.send_streaming(post_json(server, "{}"), got.handler([](std::size_t) { return false; }));

  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, HttpErrorKind::Stopped);
  EXPECT_EQ(head.error().display(), "response stopped by its receiver");
  EXPECT_EQ(got.chunks.size(), 1u);
}

TEST(HttpClient, DeadlinesBoundTheWholeExchange) {
  FakeOpenAiServer server;
  FakeOpenAiServer::Reply slow = FakeOpenAiServer::json_reply(200, Json::object());
  slow.delay_before_head = 60s;
  server.enqueue(slow);
  server.enqueue(slow);

  HttpClient client;
  Request request = post_json(server, "{}");
  request.deadline = Clock::now() + 200ms;
  auto by_request = client.send(request);
  ASSERT_FALSE(by_request);
  EXPECT_EQ(by_request.error().kind, HttpErrorKind::Timeout);
  EXPECT_TRUE(by_request.error().display().starts_with("request timed out: ")) << by_request.error().display();

  HttpClient bounded(ClientOptions{.default_timeout = 200ms});
  auto by_client = bounded.send(post_json(server, "{}"));
  ASSERT_FALSE(by_client);
  EXPECT_EQ(by_client.error().kind, HttpErrorKind::Timeout);

  request.deadline = Clock::now() - 1ms;
  auto passed = client.send(request);
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().display(), "request timed out: the deadline passed before sending");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpClient, ARefusedConnectionIsAConnectError) {
  std::string url;
  {
    FakeOpenAiServer gone;
    url = gone.base_url() + "/chat/completions";
  }
  HttpClient client;

  auto response = client.send(Request{.method = Method::Post, .url = url, .body = "{}"});

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::Connect);
  EXPECT_TRUE(response.error().display().starts_with("connection failed: ")) << response.error().display();
}

TEST(HttpClient, AnExplicitProxyCarriesPlainHttpRequestsUnlessBypassed) {
  FakeOpenAiServer proxy;
  proxy.enqueue_chat("via proxy");
  const std::string proxy_url = fmt::format("http://127.0.0.1:{}", proxy.port());

  HttpClient client(ClientOptions{.proxy = {.http_proxy = proxy_url}});
  auto response = client.send(Request{.url = "http://provider.invalid/v1/models"});
  ASSERT_TRUE(response) << response.error().display();
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://provider.invalid/v1/models");

  HttpClient overridden(ClientOptions{.proxy_override = proxy_url});
  proxy.enqueue_chat("again");
  ASSERT_TRUE(overridden.send(Request{.url = "http://other.invalid/x"}));
  EXPECT_EQ(proxy.requests().back().target, "http://other.invalid/x");

  FakeOpenAiServer direct;
  direct.enqueue_chat("direct");
  HttpClient bypassing(ClientOptions{.proxy = {.http_proxy = proxy_url, .no_proxy = "127.0.0.1"}});
  ASSERT_TRUE(bypassing.send(Request{.url = direct.base_url() + "/models"}));
  EXPECT_EQ(direct.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST(HttpProxy, ResolutionFillsMissingValuesFromTheEnvironmentExceptUnderCgi) {
  using Env = std::map<std::string, std::string, std::less<>>;
  auto lookup_in = [](const Env& env) {
    return [&env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  };
  struct Case {
    std::string name;
    ProxyConfig configured;
    Env env;
    ProxyConfig expected;
  };
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, {}, {}},
      {"configured http only; https from the environment",
       {.http_proxy = "http://p:1"},
       {{"https_proxy", "http://s:2"}, {"ALL_PROXY", "socks5://a:3"}},
       {.http_proxy = "http://p:1", .https_proxy = "http://s:2"}},
      {"only no_proxy configured; ALL_PROXY serves both schemes",
       {.no_proxy = "localhost"},
       {{"ALL_PROXY", "http://all:3"}},
       {.http_proxy = "http://all:3", .https_proxy = "http://all:3", .no_proxy = "localhost"}},
      {"empty values count as absent",
       {.http_proxy = "", .no_proxy = ""},
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:4"}, {"NO_PROXY", "a,b"}},
       {.http_proxy = "http://lower:4", .no_proxy = "a,b"}},
      {"CGI takes nothing from the environment",
       {.no_proxy = "localhost"},
       {{"REQUEST_METHOD", ""}, {"ALL_PROXY", "http://all:3"}},
       {.no_proxy = "localhost"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_proxy(c.configured, lookup_in(c.env)), c.expected) << c.name;
  }
}

TEST(HttpProxy, ValidUrlsNameOneOfFourSchemesExactly) {
  for (std::string_view ok : {"http://", "https://p:1", "socks5://h", "socks5h://h:1080"}) {
    EXPECT_TRUE(is_valid_proxy_url(ok)) << ok;
  }
  for (std::string_view bad : {"HTTP://p", "ftp://p", "p:8080", "socks4://p", ""}) {
    EXPECT_FALSE(is_valid_proxy_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvexa::core::http
