// The built corvexa-daemon's HTTP details as seen on the wire: repeated
// response fields all leave, request framing the parser cannot trust is
// refused and the connection closed, the chat socket's upgrade passes the
// same Host, origin and role checks as an HTTP request (against the port the
// server is bound to, not the configured one), and CORS grants development
// origins only when configured.

#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/suite_daemon.h"
#include "support/ws_client.h"

namespace corvexa::testing {
namespace {

constexpr std::string_view kMaster = "wire-master-key-0123456789abcdef";
// Only the digest of this key goes into the daemon's configuration; the key itself is what the
// viewer's upgrade request presents.
constexpr std::string_view kViewerKey = "vera-viewer-key";
// The configured port; the daemon is started with --listen 127.0.0.1:0 and
// binds another.
constexpr std::string_view kConfiguredPort = "4545";

// The whole suite shares one daemon, started once and reached through the static members below.
// Setup fills them in order: the daemon first, then the port it bound, then the id of an agent
// created over that port.
class WireDaemon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = new SuiteDaemon(
        CORVEXA_DAEMON_PATH,
        "api_key = \"" + std::string(kMaster) + "\"\napi_listen = \"127.0.0.1:" + std::string(kConfiguredPort) +
            "\"\ndashboard_user = \"dash\"\ndashboard_pass = \"wire-pass-1\"\n"
            "cors_origin = [\"http://localhost:8080\"]\n"
            "[[users]]\nname = \"vera\"\nrole = \"viewer\"\napi_key_hash = \"$sha256$" +
            core::sha256_hex(kViewerKey) + "\"\n");
    port_ = daemon_->port();
    // A fatal assertion returns from this function at once, so no request is built for port 0 and
    // the daemon's own error output explains the failure.
    ASSERT_NE(port_, 0u) << daemon_->error_output();
    // An agent the viewer may see, so only the role table stands between
    // her and the socket.
    const Json manifest{
        {"manifest_toml", "name = \"veras\"\nauthor = \"vera\"\n[model]\nprovider = \"ollama\"\nmodel = \"llama3\"\n"}};
    const std::string body = manifest.dump();
    const auto answers = http_exchange(
        port_, "POST /api/agents HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + std::string(kMaster) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body);
    // front() on an empty vector is undefined, so the list is checked before it is read.
    ASSERT_FALSE(answers.empty());
    ASSERT_EQ(answers.front().status, 201u) << answers.front().body;
    agent_ = Json::parse(answers.front().body)["radur_id"].get<std::string>();
  }
  static void TearDownTestSuite() { delete daemon_; }

  // Makes one upgrade attempt on the agent's chat socket and reports only the handshake's status:
  // 101 when the socket opens, an HTTP error when a check refuses it. Each call uses a fresh
  // client, so the cases do not affect one another.
  static unsigned upgrade_status(const WsClient::HeaderList& headers) {
    WsClient client(port_, "/api/agents/" + agent_ + "/ws", headers);
    return client.status();
  }

  // The key travels as a WebSocket subprotocol because a browser's WebSocket API cannot set an
  // Authorization header.
  static std::string bearer(std::string_view key) { return "bearer." + std::string(key); }

  static inline SuiteDaemon* daemon_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline std::string agent_;
};

TEST_F(WireDaemon, EveryRepeatedResponseFieldLeaves) {
  // These credentials must match dashboard_user and dashboard_pass in the suite's configuration.
  const std::string body = R"({"username":"dash","password":"wire-pass-1"})";
  const auto answers = http_exchange(port_, "POST /api/auth/dashboard-login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Content-Type: application/json\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_FALSE(answers.empty());
  ASSERT_EQ(answers.front().status, 200u) << answers.front().body;
  // Values are kept in the order they arrived, since the checks below tell the cookies apart by
  // position.
  std::vector<std::string> cookies;
  for (const auto& [name, value] : answers.front().headers) {
    if (name == "set-cookie") cookies.push_back(value);
  }
  // This has to be fatal: the lines below index the vector. The third cookie is only counted.
  ASSERT_EQ(cookies.size(), 3u);
  // The semicolon in the searched text matters: "Path=/;" matches the root path but not
  // "Path=/dashboard;", where a "d" follows the slash.
  EXPECT_TRUE(cookies[0].starts_with("corvexa_session=") && cookies[0].find("Path=/;") != std::string::npos)
      << cookies[0];
  EXPECT_NE(cookies[0], "corvexa_session=; Path=/dashboard; HttpOnly; SameSite=Lax; Max-Age=0");
  // Browsers treat the same cookie name under another path as a separate cookie, so expiring it
  // with Max-Age=0 leaves the root-path session alone.
  EXPECT_EQ(cookies[1], "corvexa_session=; Path=/dashboard; HttpOnly; SameSite=Lax; Max-Age=0");
}

TEST_F(WireDaemon, FramingTheParserCannotTrustIsRefusedAndCloses) {
  // Each request is followed by a second one in the same bytes: a server
  // that misreads the first one's end would answer the second.
  const std::string second = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* what;
    // Holds complete header lines, each with its own CRLF, because the request adds only the blank
    // line after them.
    std::string head;
  };
  const Case cases[] = {
      {"gzip only", "Transfer-Encoding: gzip\r\n"},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n"},
      {"identity", "Transfer-Encoding: identity\r\nContent-Length: 4\r\n"},
      {"obs-fold", "X-Note: one\r\n two\r\n"},
      {"obs-fold with a tab", "Content-Type: application/json\r\n\tcharset=utf-8\r\n"},
  };
  for (const Case& c : cases) {
    // No "Connection: close" is sent, so closing is the server's own decision. The four bytes
    // "abcd" are the body that the identity case declares with Content-Length: 4; the other cases
    // give no length at all.
    const std::string request = "POST /api/agents HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                std::string(kMaster) + "\r\n" + c.head + "\r\n" + "abcd" + second;
    const std::string wire = raw_http_exchange(port_, request);
    EXPECT_TRUE(wire.starts_with("HTTP/1.1 400 ")) << c.what << ": " << wire.substr(0, 200);
    // The search starts at index 1 to step over the status line at index 0; any later match is an
    // answer to the second request.
    EXPECT_EQ(wire.find("HTTP/1.1", 1), std::string::npos) << c.what << ": a second answer came";
  }
  // A well-framed chunked body is still read.
  const std::string chunked = "POST /api/agents HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              std::string(kMaster) +
                              "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                              "Connection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
  const std::string wire = raw_http_exchange(port_, chunked);
  EXPECT_TRUE(wire.starts_with("HTTP/1.1 400 ")) << wire.substr(0, 200);
  // An accepted body also ends in 400 here, because "{}" names no template. This text is what
  // shows that the two-byte chunk was decoded and reached the route.
  EXPECT_NE(wire.find("template_required"), std::string::npos) << wire;
}

TEST_F(WireDaemon, TheChatUpgradePassesTheHttpChecks) {
  // The port is chosen at startup, so the same-origin and Host cases must be built at run time.
  const std::string bound = std::to_string(port_);
  struct Case {
    const char* what;
    WsClient::HeaderList headers;
    unsigned status;
  };
  const Case cases[] = {
      {"the owner, no Origin", {{"Sec-WebSocket-Protocol", bearer(kMaster)}}, 101},
      {"the dashboard on the bound port",
       {{"Sec-WebSocket-Protocol", bearer(kMaster)}, {"Origin", "http://localhost:" + bound}}, 101},
      {"a configured origin", {{"Sec-WebSocket-Protocol", bearer(kMaster)}, {"Origin", "http://localhost:8080"}}, 101},
      {"the configured but unbound port",
       {{"Sec-WebSocket-Protocol", bearer(kMaster)}, {"Origin", "http://localhost:" + std::string(kConfiguredPort)}},
       403},
      {"another site", {{"Sec-WebSocket-Protocol", bearer(kMaster)}, {"Origin", "https://evil.example"}}, 403},
      {"cross-site without Origin", {{"Sec-WebSocket-Protocol", bearer(kMaster)}, {"Sec-Fetch-Site", "cross-site"}},
       403},
      {"a rebound host name", {{"Sec-WebSocket-Protocol", bearer(kMaster)}, {"Host", "evil.example:" + bound}}, 403},
      {"a viewer", {{"Sec-WebSocket-Protocol", bearer(kViewerKey)}}, 403},
  };
  for (const Case& c : cases) EXPECT_EQ(upgrade_status(c.headers), c.status) << c.what;
}

TEST_F(WireDaemon, CorsGrantsDevelopmentOriginsOnlyWhenConfigured) {
  // Needs no capture, as port_ is a static member.
  const auto preflight = [](std::string_view origin) {
    const auto answers = http_exchange(port_, "OPTIONS /api/agents HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " +
                                                  std::string(origin) +
                                                  "\r\nAccess-Control-Request-Method: POST\r\nConnection: close\r\n\r\n");
    return answers.empty() ? WireResponse{} : answers.front();
  };
  const std::string bound = std::to_string(port_);
  const std::pair<std::string, bool> cases[] = {
      {"http://localhost:8080", true},   {"http://127.0.0.1:8080", false}, {"http://localhost:3000", false},
      {"http://127.0.0.1:3000", false},  {"http://localhost:" + bound, true}, {"https://evil.example", false},
  };
  for (const auto& [origin, granted] : cases) {
    const WireResponse answer = preflight(origin);
    // A refused origin still gets 200; only the missing grant header makes the browser block the
    // request.
    EXPECT_EQ(answer.status, 200u) << origin;
    EXPECT_EQ(answer.header("access-control-allow-origin").has_value(), granted) << origin;
  }
}

}  // namespace
}  // namespace corvexa::testing
