// The router and its middleware stack, driven through ApiRouter::handle as the
// server drives it, without a socket.

#include <gtest/gtest.h>
#include <unistd.h>

#include "api/middleware/compression.h"
#include "api/server/build_router.h"
#include "core/json.h"
#include "core/metrics.h"
#include "fake_server_kernel.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

class StackTest : public ::testing::Test {
 protected:
  void build(types::KernelConfig config = {}) {
    auto kernel = std::make_shared<testing::FakeServerKernel>(home_.path(), std::move(config));
    router_ = build_router(kernel, *parse_listen_address("127.0.0.1:4545"));
  }

  HttpResponse send(std::string method, std::string path, std::string body = {},
                    std::vector<std::pair<std::string, std::string>> headers = {{"host", "127.0.0.1:4545"}}) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = path;
    request.path = std::move(path);
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    request.body = std::move(body);
    request.declared_length = request.body.size();
    request.peer_address = "127.0.0.1";
    request.peer_credential.uid = ::geteuid();  // the owner's own socket, as the server finds it
    return router_->handle(request);
  }

  // A POST whose declared body is larger than the server reads.
  HttpResponse send_unread(std::string path, std::uint64_t declared) {
    HttpRequest request;
    request.method = "POST";
    request.path = request.target = std::move(path);
    request.headers.add("host", "127.0.0.1");
    request.declared_length = declared;
    request.body_state = BodyState::TooLarge;
    request.peer_address = "127.0.0.1";
    request.peer_credential.uid = ::geteuid();  // the owner's own socket, as the server finds it
    return router_->handle(request);
  }

  static Json json_of(const HttpResponse& response) { return Json::parse(response.body); }

  testing::TempDir home_;
  std::shared_ptr<ApiRouter> router_;
};

TEST_F(StackTest, LayersStandInTheirOrder) {
  build();
  std::vector<std::string> names;
  for (const auto& layer : router_->stack().layers()) names.push_back(layer.name);
  EXPECT_EQ(names, (std::vector<std::string>{"cors", "compression", "request_logging", "security_headers", "api_version_headers",
                                             "host_guard", "cross_site", "login_rate_limit", "gcra_rate_limit",
                                             "oidc_auth", "accept_language", "auth"}));
}

TEST_F(StackTest, HealthAnswersUnderBothMounts) {
  build();
  for (const char* path : {"/api/health", "/api/v1/health"}) {
    const HttpResponse response = send("GET", path);
    EXPECT_EQ(response.status, 200u) << path;
    const Json body = json_of(response);
    EXPECT_EQ(body["version"], "2026.11.18");
    EXPECT_EQ(body["status"], "ok");
    EXPECT_EQ(body["checks"][0]["name"], "database");
    EXPECT_EQ(response.headers.get("x-api-version"), "v1");
  }
}

TEST_F(StackTest, UnknownRouteGetsTheUniformErrorBodyWithItsRequestId) {
  build();
  const HttpResponse response =
      send("GET", "/api/no-such-thing", {}, {{"host", "localhost:4545"}, {"x-request-id", "client-chosen"}});
  EXPECT_EQ(response.status, 404u);
  const auto id = response.headers.get("x-request-id");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);  // ours, not the client's
  const Json body = json_of(response);
  EXPECT_EQ(body["error"]["code"], "not_found");
  EXPECT_EQ(body["error"]["request_id"], *id);
  EXPECT_EQ(body["request_id"], *id);
  EXPECT_EQ(body["code"], "not_found");
  EXPECT_EQ(body["type"], "not_found");
  EXPECT_EQ(response.headers.get("x-content-type-options"), "nosniff");
  EXPECT_EQ(response.headers.get("content-language"), "en");  // answered innermost
}

TEST_F(StackTest, RoutesOfLaterPartsSayNotImplementedYet) {
  build();
  const HttpResponse response = send("GET", "/api/backups");
  EXPECT_EQ(response.status, 501u);
  const Json body = json_of(response);
  EXPECT_EQ(body["code"], "not_implemented");
  EXPECT_EQ(body["message"], "not implemented yet: GET /api/backups");
  EXPECT_EQ(response.headers.get("content-language"), "en");
}

TEST_F(StackTest, KnownPathWithAnotherMethodIs405WithAllow) {
  build();
  const HttpResponse response = send("DELETE", "/api/agents/identities");
  EXPECT_EQ(response.status, 405u);
  EXPECT_EQ(response.headers.get("allow"), "GET, HEAD");
  EXPECT_EQ(json_of(response)["code"], "method_not_allowed");
}

TEST_F(StackTest, PreflightIsAnsweredByCorsAlone) {
  build();
  const HttpResponse response = send("OPTIONS", "/api/agents", {},
                                     {{"host", "127.0.0.1:4545"}, {"origin", "http://localhost:4545"}});
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.headers.get("access-control-allow-origin"), "http://localhost:4545");
  EXPECT_EQ(response.headers.get("access-control-allow-methods"), "*");
  EXPECT_EQ(response.headers.get("vary"),
            "origin, access-control-request-method, access-control-request-headers");
  EXPECT_FALSE(response.headers.contains("x-request-id"));
  EXPECT_FALSE(response.headers.contains("x-frame-options"));

  const HttpResponse unlisted =
      send("OPTIONS", "/nowhere", {}, {{"host", "127.0.0.1:4545"}, {"origin", "http://LOCALHOST:4545"}});
  EXPECT_EQ(unlisted.status, 200u);
  EXPECT_FALSE(unlisted.headers.contains("access-control-allow-origin"));
}

TEST_F(StackTest, HostsThatDoNotNameTheDaemonAreRefused) {
  types::KernelConfig config;
  config.trusted_hosts = {"Dash.Internal"};
  build(std::move(config));
  const std::pair<std::string, unsigned> cases[] = {
      {"127.0.0.1:4545", 200}, {"localhost:4545", 200}, {"LOCALHOST", 200},   {"[::1]:4545", 200},
      {"127.0.0.2", 200},      {"dash.internal:80", 200}, {"evil.example", 403}, {"evil.example:4545", 403},
      {"10.0.0.5:4545", 403},  {"", 403},
  };
  for (const auto& [host, status] : cases) {
    const HttpResponse response = send("GET", "/api/health", {}, {{"host", host}});
    EXPECT_EQ(response.status, status) << host;
    if (status == 403) {
      EXPECT_EQ(json_of(response)["code"], "host_not_allowed");
      EXPECT_TRUE(response.headers.contains("x-request-id"));
      EXPECT_EQ(response.headers.get("x-frame-options"), "DENY");
    }
  }
}

TEST_F(StackTest, UnsupportedVersionIsRefusedOnlyOnTheUnversionedMount) {
  build();
  const std::vector<std::pair<std::string, std::string>> v2 = {{"host", "127.0.0.1"},
                                                                {"accept", "application/vnd.corvexa.v2+json"}};
  const HttpResponse refused = send("GET", "/api/health", {}, v2);
  EXPECT_EQ(refused.status, 406u);
  const Json body = json_of(refused);
  EXPECT_EQ(body["error"], "Unsupported API version: v2");
  EXPECT_EQ(body["available"], Json::array({"v1"}));
  EXPECT_EQ(body["code"], "bad_request");
  EXPECT_FALSE(refused.headers.contains("x-api-version"));
  EXPECT_TRUE(refused.headers.contains("content-security-policy"));
  EXPECT_EQ(send("GET", "/api/v1/health", {}, v2).status, 200u);
}

TEST_F(StackTest, BodyLimitsHoldPerSubtree) {
  build();
  const HttpResponse refused = send_unread("/api/agents", 9u * 1024 * 1024);
  EXPECT_EQ(refused.status, 413u);
  EXPECT_EQ(refused.body, "length limit exceeded");
  EXPECT_EQ(refused.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(refused.close_connection);
  EXPECT_TRUE(refused.headers.contains("x-request-id"));

  EXPECT_EQ(send("POST", "/hooks/wake", std::string(70000, 'x')).status, 413u);
  EXPECT_EQ(send("POST", "/api/hooks/wake", std::string(65537, 'x')).status, 413u);
  EXPECT_EQ(send("POST", "/hooks/wake", std::string(65536, 'x'),
                 {{"host", "127.0.0.1:4545"}, {"content-type", "application/json"}})
                .status,
            400u);  // reaches its handler, which refuses a body that is not JSON
  EXPECT_EQ(send("POST", "/a2a/tasks/send", std::string(2 * 1024 * 1024, 'x')).status, 413u);
}

TEST_F(StackTest, UploadGuardsRefuseOversizedDeclarations) {
  build();
  const HttpResponse refused = send_unread("/api/v1/agents/a/upload", 10485761);
  EXPECT_EQ(refused.status, 413u);
  EXPECT_EQ(Json::parse(refused.body)["max_upload_size_bytes"], 10485760);
  EXPECT_EQ(Json::parse(refused.body)["declared_bytes"], 10485761);
  // The permit came back: eight more uploads each find one (and reach the
  // handler, which refuses the agent id "a").
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(send("POST", "/api/agents/a/upload", "x",
                   {{"host", "127.0.0.1:4545"}, {"content-type", "application/octet-stream"}})
                  .status,
              400u);
  }
}

TEST(UploadPermits, NinthConcurrentUploadIsRefused) {
  UploadPermits permits(8);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(permits.try_take());
  HttpRequest request;
  request.path = "/api/agents/a/upload";
  const auto refused = upload_guard_refusal(request, permits, 100);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429u);
  EXPECT_EQ(Json::parse(refused->body)["code"], "upload_concurrency_limit");
  permits.give_back();
  EXPECT_FALSE(upload_guard_refusal(request, permits, 100));
}

TEST_F(StackTest, DeepJsonIsRefusedBeforeTheHandler) {
  build();
  const auto nested = [](int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  const std::vector<std::pair<std::string, std::string>> json = {{"host", "127.0.0.1"},
                                                                  {"content-type", "application/json"}};
  const HttpResponse deep = send("POST", "/api/agents", nested(40), json);
  EXPECT_EQ(deep.status, 400u);
  EXPECT_EQ(json_of(deep)["message"], "JSON nesting depth exceeds maximum of 32");
  EXPECT_EQ(json_of(deep)["code"], "validation_error");
  // Within the limit, or not JSON: the handler (the spawn route) answers.
  const auto handler_code = [&](const HttpResponse& response) { return json_of(response).value("code", ""); };
  EXPECT_EQ(handler_code(send("POST", "/api/agents", nested(32), json)), "invalid_json");
  // Not declared JSON: refused by its type before anything reads it.
  EXPECT_EQ(handler_code(send("POST", "/api/agents", nested(40), {{"host", "127.0.0.1"}, {"content-type", "text/plain"}})),
            "unsupported_media_type");
}

TEST_F(StackTest, LargeEnoughAnswersAreCompressedForClientsThatAsk) {
  build();
  const std::vector<std::pair<std::string, std::string>> gzip = {{"host", "127.0.0.1"},
                                                                  {"accept-encoding", "br;q=1, gzip;q=0.8, deflate;q=0.5"}};
  const HttpResponse packed = send("GET", "/api/agents", {}, gzip);
  EXPECT_EQ(packed.headers.get("content-encoding"), "gzip");
  EXPECT_TRUE(packed.body.starts_with("\x1f\x8b"));
  EXPECT_FALSE(send("GET", "/api/agents").headers.contains("content-encoding"));
  // The preflight's empty body stays as it is.
  EXPECT_FALSE(send("OPTIONS", "/api/agents", {}, gzip).headers.contains("content-encoding"));
}

TEST(Compression, TypesAndEncodings) {
  EXPECT_FALSE(compressible_type("text/event-stream"));
  EXPECT_FALSE(compressible_type("image/png"));
  EXPECT_TRUE(compressible_type("image/svg+xml"));
  EXPECT_FALSE(compressible_type("application/grpc-web"));
  EXPECT_TRUE(compressible_type("application/json"));
  EXPECT_EQ(choose_encoding("deflate, gzip;q=0.5"), "deflate");
  EXPECT_EQ(choose_encoding("identity"), std::nullopt);
  EXPECT_EQ(choose_encoding("gzip;q=0"), std::nullopt);
  EXPECT_EQ(choose_encoding(std::nullopt), std::nullopt);
}

TEST_F(StackTest, ChannelWebhooksLieOutsideTheStack) {
  build();
  const HttpResponse response = send("POST", "/channels/telegram/webhook", "{}");
  EXPECT_EQ(response.status, 404u);
  EXPECT_FALSE(response.headers.contains("x-request-id"));
  EXPECT_FALSE(response.headers.contains("x-frame-options"));
  // "/api/channels" is an API route, inside the stack.
  EXPECT_TRUE(send("GET", "/api/channels").headers.contains("x-request-id"));
}

TEST_F(StackTest, MetricsLabelRouteTemplatesAndBoundedMethods) {
  build();
  using core::metrics::counter_value;
  const auto count = [](std::string method, std::string path, std::string status) {
    return counter_value("corvexa_http_requests_total", {{"method", method}, {"path", path}, {"status", status}});
  };
  const auto health_before = count("GET", "/api/health", "200");
  const auto unmatched_before = count("GET", "<unmatched>", "404");
  const auto other_before = count("OTHER", "<unmatched>", "404");
  send("GET", "/api/health");
  send("GET", "/api/0123456789abcdef/whatever");
  send("BREW", "/coffee");
  EXPECT_EQ(count("GET", "/api/health", "200"), health_before + 1);
  EXPECT_EQ(count("GET", "<unmatched>", "404"), unmatched_before + 1);
  EXPECT_EQ(count("OTHER", "<unmatched>", "404"), other_before + 1);
  EXPECT_EQ(count("BREW", "<unmatched>", "404"), 0u);
}

}  // namespace
}  // namespace corvexa::api
