#include "core/http/http_client.h"
#include "core/text.h"
#include "support/fake_openai_server.h"

#include <fmt/core.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <memory>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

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

FakeOpenAiServer::Reply redirect(int status, const std::string& location) {
  return FakeOpenAiServer::Reply{.status = status, .headers = {{"Location", location}}};
}

Request post_with_credentials(const std::string& url) {
  return Request{.method = Method::Post,
                 .url = url,
                 .headers = {{"Content-Type", "application/json"},
                             {"Authorization", "Bearer sk-test-key"},
                             {"api-key", "azure-key"},
                             {"x-api-key", "anthropic-key"},
                             {"X-Trace", "t1"}},
                 .body = R"({"messages":["secret conversation"]})"};
}

TEST(HttpRedirects, AreAnsweredAsTheyAreUnlessTheClientOptsIn) {
  FakeOpenAiServer first;
  FakeOpenAiServer second;
  first.enqueue(redirect(307, second.base_url() + "/elsewhere"));
  HttpClient client;
  auto reply = client.send(post_with_credentials(first.base_url() + "/chat/completions"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->status, 307);
  EXPECT_EQ(reply->header("location"), second.base_url() + "/elsewhere");
  EXPECT_TRUE(second.requests().empty());
}

TEST(HttpRedirects, AnotherOriginNeverGetsTheCredentialsOrTheBody) {
  FakeOpenAiServer first;
  FakeOpenAiServer second;
  std::vector<std::string> checked;
  HttpClient client(ClientOptions{.redirects = RedirectPolicy{.allow_hop = [&](std::string_view url) {
                                    checked.emplace_back(url);
                                    return true;
                                  }}});

  // 307 and 308 keep the method and body: refused towards another origin.
  for (const int status : {307, 308}) {
    first.enqueue(redirect(status, second.base_url() + "/stolen"));
    auto refused = client.send(post_with_credentials(first.base_url() + "/chat/completions"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Redirect);
    EXPECT_EQ(refused.error().display(), "redirect refused: a redirect would re-send the request body to another origin");
  }
  EXPECT_TRUE(second.requests().empty());

  // 303 continues as a GET without body; the credentials stay behind.
  first.enqueue(redirect(303, second.base_url() + "/result"));
  second.enqueue_status(200, "done");
  auto followed = client.send(post_with_credentials(first.base_url() + "/chat/completions"));
  ASSERT_TRUE(followed) << followed.error().display();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "done");
  ASSERT_EQ(second.requests().size(), 1u);
  const auto hop = second.requests()[0];
  EXPECT_EQ(hop.method, "GET");
  EXPECT_EQ(hop.body, "");
  for (const char* name : {"authorization", "api-key", "x-api-key", "content-type"}) {
    EXPECT_EQ(hop.header(name), std::nullopt) << name;
  }
  EXPECT_EQ(hop.header("x-trace"), "t1");
  EXPECT_EQ(checked.back(), second.base_url() + "/result");
}

TEST(HttpRedirects, TheSameOriginKeepsBodyAndCredentials) {
  FakeOpenAiServer server;
  server.enqueue(redirect(308, "/v1/moved"));
  server.enqueue_status(200, "ok");
  HttpClient client(ClientOptions{.redirects = RedirectPolicy{}});
  auto reply = client.send(post_with_credentials(server.base_url() + "/chat/completions"));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->body, "ok");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/v1/moved");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer sk-test-key");
}

TEST(HttpRedirects, AtMostFiveHopsEachCheckedByTheCaller) {
  FakeOpenAiServer server;
  for (int i = 0; i < 7; ++i) server.enqueue(redirect(302, fmt::format("/hop{}", i)));
  HttpClient client(ClientOptions{.redirects = RedirectPolicy{}});
  auto looped = client.send(Request{.url = server.base_url() + "/start"});
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().display(), "redirect refused: more than 5 redirects");
  EXPECT_EQ(server.requests().size(), 6u);

  FakeOpenAiServer other;
  other.enqueue(redirect(302, "http://169.254.169.254/latest/meta-data"));
  HttpClient guarded(ClientOptions{.redirects = RedirectPolicy{.allow_hop = [](std::string_view url) {
                                     return !url.starts_with("http://169.254.");
                                   }}});
  auto blocked = guarded.send(Request{.url = other.base_url() + "/start"});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "redirect refused: the redirect target address is not allowed");
}

TEST(HttpRedirects, HopRulesTable) {
  struct Case {
    const char* from;
    Method method;
    int status;
    const char* to;
    const char* refusal;  // null when the hop is taken
    Method method_after;
    bool keeps_body;
    bool keeps_credentials;
  };
  const Case cases[] = {
      {"https://a.example/x", Method::Post, 308, "http://a.example/x", "a redirect from https to http is not followed",
       Method::Post, false, false},
      {"https://a.example/x", Method::Get, 302, "http://b.example/x", "a redirect from https to http is not followed",
       Method::Get, false, false},
      {"https://a.example/x", Method::Get, 302, "ftp://a.example/x", "the redirect target is not an http or https URL",
       Method::Get, false, false},
      {"http://a.example/x", Method::Get, 302, "https://a.example/y", nullptr, Method::Get, false, false},
      {"https://a.example/x", Method::Post, 307, "https://a.example:8443/x",
       "a redirect would re-send the request body to another origin", Method::Post, false, false},
      {"https://a.example/x", Method::Post, 307, "https://A.EXAMPLE:443/y", nullptr, Method::Post, true, true},
      {"https://a.example/x", Method::Post, 301, "https://b.example/y", nullptr, Method::Get, false, false},
      {"https://a.example/x", Method::Put, 303, "https://a.example/y", nullptr, Method::Get, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    Request request{.method = c.method,
                    .url = c.from,
                    .headers = {{"Authorization", "Bearer k"}, {"X-Goog-Api-Key", "g"}, {"Cookie", "c"}},
                    .body = c.method == Method::Get ? "" : "body"};
    const auto refused = redirect_hop(request, c.to, c.status, RedirectPolicy{});
    if (c.refusal != nullptr) {
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->detail, c.refusal);
      continue;
    }
    ASSERT_FALSE(refused) << refused->display();
    EXPECT_EQ(request.url, c.to);
    EXPECT_EQ(request.method, c.method_after);
    EXPECT_EQ(!request.body.empty(), c.keeps_body);
    EXPECT_EQ(request.headers.size(), c.keeps_credentials ? 3u : 0u);
  }
}

std::string gzip(const std::string& plain) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, plain.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(HttpBodyLimits, CountDecodedBytesBlockingAndStreamed) {
  const std::string bomb = gzip(std::string(4 << 20, 'a'));  // 4 MiB of text in a few KiB
  ASSERT_LT(bomb.size(), 64u * 1024);
  const FakeOpenAiServer::Reply reply{.status = 200,
                                      .headers = {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}},
                                      .body = {{bomb}}};
  FakeOpenAiServer server;
  server.enqueue(reply);
  server.enqueue(reply);
  server.enqueue(reply);
  HttpClient client(ClientOptions{.max_body_bytes = 1 << 20});

  auto blocking = client.send(Request{.url = server.base_url() + "/big"});
  ASSERT_FALSE(blocking);
  EXPECT_EQ(blocking.error().kind, HttpErrorKind::TooLarge);
  EXPECT_EQ(blocking.error().display(), "response body too large: more than 1048576 bytes");

  Collected collected;
  auto streamed = client.send_streaming(Request{.url = server.base_url() + "/big"}, collected.handler());
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().kind, HttpErrorKind::TooLarge);
  EXPECT_LE(collected.joined().size(), 1u << 20);

  // A request may allow more than its client.
  auto allowed = client.send(Request{.url = server.base_url() + "/big", .max_body_bytes = 8 << 20});
  ASSERT_TRUE(allowed) << allowed.error().display();
  EXPECT_EQ(allowed->body.size(), 4u << 20);
}

TEST(HttpBodyLimits, ErrorBodiesAreCutBeforeTheyAreKept) {
  const std::string huge(kMaxErrorBodyBytes * 3, 'e');
  FakeOpenAiServer server;
  server.enqueue_status(500, huge);
  server.enqueue_status(400, huge);
  server.enqueue_status(404, "short");
  HttpClient client;

  auto blocking = client.send(post_json(server, "{}"));
  ASSERT_TRUE(blocking) << blocking.error().display();
  EXPECT_EQ(blocking->status, 500);
  EXPECT_EQ(blocking->body.size(), kMaxErrorBodyBytes);
  EXPECT_TRUE(blocking->body_truncated);

  Collected collected;
  auto streamed = client.send_streaming(post_json(server, "{}"), collected.handler());
  ASSERT_TRUE(streamed) << streamed.error().display();
  EXPECT_EQ(streamed->status, 400);
  EXPECT_TRUE(streamed->body_truncated);
  EXPECT_EQ(collected.joined().size(), kMaxErrorBodyBytes);

  auto small = client.send(post_json(server, "{}"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "short");
  EXPECT_FALSE(small->body_truncated);
}

TEST(HttpHeaders, TheClientRefusesInjectedHeadersWhateverTheCaller) {
  FakeOpenAiServer server;
  HttpClient client;
  const std::pair<std::string, std::string> bad[] = {
      {"Authorization", "Bearer k\r\nX-Injected: yes"},
      {"Authorization", "Bearer k\nX-Injected: yes"},
      {"Authorization", std::string("Bearer k\0x", 10)},
      {"X Bad", "v"},
      {"X-Bad:", "v"},
      {"", "v"},
      {"X-Bad\r\nX-Injected", "v"},
  };
  for (const auto& [name, value] : bad) {
    auto request = post_json(server, "{}");
    request.headers.emplace_back(name, value);
    auto sent = client.send(request);
    ASSERT_FALSE(sent) << name;
    EXPECT_EQ(sent.error().kind, HttpErrorKind::InvalidRequest);
    EXPECT_EQ(sent.error().display().find("X-Injected: yes"), std::string::npos);
    Collected collected;
    EXPECT_FALSE(client.send_streaming(request, collected.handler()));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTlsKeyLog, AWarningNamesTheFileWhenTheVariableIsSet) {
  testing::TempDir logs;
  ASSERT_TRUE(log::init(logs.path(), log::Level::Info).has_value());
  {
    testing::ScopedEnv env{{"SSLKEYLOGFILE", "/tmp/keys.log"}};
    EXPECT_TRUE(warn_if_tls_key_log_set());
  }
  log::shutdown();
  const auto text = read_file(logs / log::kDefaultLogFile).value();
  EXPECT_NE(text.find("SSLKEYLOGFILE is set"), std::string::npos);
  EXPECT_NE(text.find("path=/tmp/keys.log"), std::string::npos);
  if (env_get("SSLKEYLOGFILE") == std::nullopt) {
    EXPECT_FALSE(warn_if_tls_key_log_set());
  }
}

}  // namespace
}  // namespace corvexa::core::http
