// The built corvexa-daemon, started on a temporary home and a free loopback
// port, seen from outside over HTTP.

#include <signal.h>

#include <gtest/gtest.h>

#include "api/server/daemon_files.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/daemon_suite.h"
#include "support/temp_dir.h"

namespace corvexa::testing {
namespace {

// One daemon for the tests that only read.
class RunningDaemon : public DaemonSuite {
 protected:
  // The daemon starts once, before the first test of the suite, so its counters carry over from
  // one test to the next. A test here must not count on running first, nor change anything the
  // others read.
  static void SetUpTestSuite() { start_shared_daemon(CORVEXA_DAEMON_PATH); }
  static void TearDownTestSuite() { stop_shared_daemon(); }
};

TEST_F(RunningDaemon, HealthAnswers) {
  const WireResponse response = http_get(port_, "/api/health");
  ASSERT_EQ(response.status, 200u);
  const Json body = Json::parse(response.body);
  EXPECT_EQ(body["version"], "2026.11.18");
  // An exact count: a check added to the health answer has to be reflected here.
  EXPECT_EQ(body["checks"].size(), 2u);
  EXPECT_EQ(response.header("content-type"), "application/json");
}

TEST_F(RunningDaemon, MetricsAnswerInThePrometheusTextFormat) {
  // Sent first so that the request counter looked for below has a sample, even when this test runs
  // alone.
  ASSERT_EQ(http_get(port_, "/api/health").status, 200u);
  const WireResponse response = http_get(port_, "/api/metrics");
  ASSERT_EQ(response.status, 200u) << response.body;
  EXPECT_EQ(response.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_TRUE(response.body.starts_with("# HELP corvexa_uptime_seconds Time since daemon started.\n"));
  // The line feeds around the text tie the match to one whole line, so a longer label list or
  // another value would not pass.
  EXPECT_NE(response.body.find("\ncorvexa_info{version=\"2026.11.18\"} 1\n"), std::string::npos);
  // The match stops at the space before the value, because the count depends on how many health
  // requests earlier tests sent.
  EXPECT_NE(response.body.find("corvexa_http_requests_total{method=\"GET\",path=\"/api/health\",status=\"200\"} "),
            std::string::npos);
  // Every line is a comment, a sample or empty.
  std::size_t start = 0;
  // The walk ends when `start` reaches the size, which happens just when the last byte is a line
  // feed. For "a\nb" the second search begins at 2 and finds nothing, and the assertion leaves the
  // test. Without it, `npos + 1` would wrap to 0 and the loop would begin again from the top.
  while (start < response.body.size()) {
    const std::size_t end = response.body.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the body ends with a line feed";
    const std::string line = response.body.substr(start, end - start);
    EXPECT_TRUE(line.empty() || line.starts_with("# ") || line.starts_with("corvexa_")) << line;
    start = end + 1;
  }
}

TEST_F(RunningDaemon, UnknownRouteGetsTheUniformErrorBody) {
  const WireResponse response = http_get(port_, "/api/definitely/not/a/route");
  ASSERT_EQ(response.status, 404u);
  const Json body = Json::parse(response.body);
  const auto id = response.header("x-request-id");
  // Fatal, because the id is dereferenced in the comparisons that follow.
  ASSERT_TRUE(id);
  EXPECT_EQ(body["error"]["code"], "not_found");
  // The id in the header has to reappear twice in the body, nested under "error" and at the top
  // level, so a client reading either shape can quote the same request.
  EXPECT_EQ(body["error"]["request_id"], *id);
  EXPECT_EQ(body["request_id"], *id);
  EXPECT_EQ(body["code"], "not_found");
  EXPECT_EQ(body["type"], "not_found");
  EXPECT_EQ(response.header("content-length"), std::to_string(response.body.size()));
}

TEST_F(RunningDaemon, MiddlewareOrderSeenFromOutside) {
  const std::string origin = "Origin: http://localhost:" + std::to_string(port_) + "\r\n";
  // The preflight is answered by CORS, the outermost layer: no request id, no
  // security headers.
  const std::string preflight = "OPTIONS /api/agents HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origin +
                                "Access-Control-Request-Method: POST\r\nConnection: close\r\n\r\n";
  const auto answers = http_exchange(port_, preflight);
  // Has to be fatal: `front()` on an empty list is undefined.
  ASSERT_EQ(answers.size(), 1u);
  const WireResponse& pre = answers.front();
  EXPECT_EQ(pre.status, 200u);
  EXPECT_EQ(pre.header("access-control-allow-origin"), "http://localhost:" + std::to_string(port_));
  EXPECT_EQ(pre.header("access-control-allow-methods"), "*");
  EXPECT_FALSE(pre.header("x-request-id"));
  EXPECT_FALSE(pre.header("x-frame-options"));

  // A plain request passes every layer and carries each one's stamp.
  const WireResponse get = http_get(port_, "/api/health", origin + "X-Request-Id: mine\r\n");
  EXPECT_EQ(get.status, 200u);
  EXPECT_EQ(get.header("access-control-allow-origin"), "http://localhost:" + std::to_string(port_));
  EXPECT_EQ(get.header("vary"), "origin, access-control-request-method, access-control-request-headers");
  ASSERT_TRUE(get.header("x-request-id"));
  // The client's own id must be replaced. A missing header would also compare unequal to "mine",
  // so this check means something only after the assertion above it.
  EXPECT_NE(get.header("x-request-id"), "mine");
  EXPECT_EQ(get.header("x-frame-options"), "DENY");
  EXPECT_EQ(get.header("cache-control"), "no-store, no-cache, must-revalidate");
  EXPECT_EQ(get.header("x-api-version"), "v1");
  EXPECT_EQ(get.header("content-language"), "en");
}

TEST_F(RunningDaemon, ForeignHostIsRefused) {
  // The connection itself goes to the right loopback port and the port in the header is right too;
  // the host name alone is foreign, so the 403 must come from looking at the Host header.
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: rebind.attacker.example:" + std::to_string(port_) +
                              "\r\nConnection: close\r\n\r\n";
  const auto answers = http_exchange(port_, request);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().status, 403u);
  EXPECT_EQ(Json::parse(answers.front().body)["code"], "host_not_allowed");
}

TEST_F(RunningDaemon, KeepAliveServesSeveralRequestsOnOneConnection) {
  const std::string one = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // The three requests go out back to back and none asks to close, so the daemon has to find where
  // each one ends and keep the connection open between answers.
  const auto answers = http_exchange(port_, one + one + one, 3);
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers) EXPECT_EQ(answer.status, 200u);
}

TEST_F(RunningDaemon, HeadAnswersLikeGetWithoutABody) {
  // Read as raw bytes, since whether body bytes follow the blank line shows only there.
  const std::string raw =
      raw_http_exchange(port_, "HEAD /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;  // headers only
  // HTTP lets a HEAD answer state the length GET would send. A zero here would claim that the GET
  // body is empty.
  EXPECT_EQ(raw.find("Content-Length: 0"), std::string::npos) << raw;
}

TEST_F(RunningDaemon, OversizedDeclaredBodyIsRefusedWithoutReadingIt) {
  // Twenty million bytes are declared but only "{" is sent. A daemon that waited for the rest
  // would never answer, so the 413 has to come from the header alone.
  const std::string request = "POST /api/agents HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: 20000000\r\n\r\n{";
  const auto answers = http_exchange(port_, request);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().status, 413u);
  EXPECT_EQ(answers.front().body, "length limit exceeded");
  // With the declared body unread, the daemon could not tell its remaining bytes from a next
  // request, so the connection cannot be reused.
  EXPECT_EQ(answers.front().header("connection"), "close");
}

TEST(DaemonLifecycle, InfoFileLivesAsLongAsTheDaemonAndTheLockRefusesASecond) {
  // Declared before the processes and so destroyed after them: the directory outlives each daemon
  // that uses it.
  TempDir home;
  DaemonProcess first(CORVEXA_DAEMON_PATH, home.path());
  const auto port = first.wait_until_serving();
  ASSERT_TRUE(port) << first.error_output();

  const auto info = api::read_daemon_info(home.path());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, static_cast<std::uint32_t>(first.pid()));
  EXPECT_EQ(info->listen_addr, "127.0.0.1:" + std::to_string(*port));
  EXPECT_EQ(info->platform, "linux");
  // The mask drops the set-id and sticky bits. Equality then demands exactly 0600, so a single bit
  // for group or others fails.
  EXPECT_EQ(std::filesystem::status(home / "daemon.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A second daemon on the same home stops at the lock, before it touches
  // anything, and leaves the first one's info file alone.
  DaemonProcess second(CORVEXA_DAEMON_PATH, home.path());
  // No signal is sent to the second daemon: it has to exit by itself, with status 1, within the
  // minute.
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(60)), 1);
  EXPECT_NE(second.error_output().find("Another Radur Ostrel daemon is already running"), std::string::npos)
      << second.error_output();
  EXPECT_EQ(api::read_daemon_info(home.path())->pid, static_cast<std::uint32_t>(first.pid()));
  EXPECT_EQ(http_get(*port, "/api/health").status, 200u);

  // An orderly stop gives status 0 and takes daemon.json away, but daemon.lock stays on disk. The
  // mere presence of that file therefore must not count as a held lock, as the third start shows.
  EXPECT_EQ(first.stop(SIGTERM), 0);
  EXPECT_FALSE(std::filesystem::exists(home / "daemon.json"));
  EXPECT_TRUE(std::filesystem::exists(home / "daemon.lock"));

  // The lock went with the first daemon: a new one starts on the same home.
  DaemonProcess third(CORVEXA_DAEMON_PATH, home.path());
  ASSERT_TRUE(third.wait_until_serving()) << third.error_output();
  // SIGINT has to lead to the same orderly shutdown as SIGTERM.
  EXPECT_EQ(third.stop(SIGINT), 0);
  EXPECT_FALSE(std::filesystem::exists(home / "daemon.json"));
}

}  // namespace
}  // namespace corvexa::testing
