// Taking an agent out of service over HTTP on the built daemon: a suspended
// agent is not sent to its model, stays suspended across a restart (the
// choice is in its radur.toml), and answers again once resumed.

#include <gtest/gtest.h>

#include <string>

#include "core/fs.h"
#include "core/json.h"
#include "e2e/agent_daemon.h"

namespace corvexa::testing {
namespace {

class DaemonLiveSettings : public AgentDaemonTest {
 protected:
  void SetUp() override { start_with(agent_manifest("sentry")); }

  unsigned put(std::string_view path) {
    const std::string wire = std::string("PUT ") + std::string(path) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const auto answers = http_exchange(port_, wire);
    return answers.empty() ? 0 : answers[0].status;
  }
  unsigned message(std::string_view text) {
    const auto answers = http_exchange(
        port_, post_request("/api/agents/" + radur_ + "/message", "application/json",
                            Json{{"message", text}}.dump()));
    return answers.empty() ? 0 : answers[0].status;
  }
  std::string state() { return Json::parse(http_get(port_, "/api/agents/" + radur_).body)["state"]; }
};

TEST_F(DaemonLiveSettings, SuspendHoldsAcrossARestartUntilResumed) {
  ASSERT_EQ(put("/api/agents/" + radur_ + "/suspend"), 200u);
  EXPECT_EQ(state(), "Suspended");
  (void)message("hello?");
  EXPECT_TRUE(provider_.requests().empty()) << "a suspended agent never reaches its model";

  daemon_.reset();
  daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
  const auto port = daemon_->wait_until_serving();
  ASSERT_TRUE(port) << daemon_->error_output();
  port_ = *port;
  EXPECT_EQ(state(), "Suspended") << "restored from enabled = false";

  ASSERT_EQ(put("/api/agents/" + radur_ + "/resume"), 200u);
  EXPECT_EQ(state(), "Running");
  provider_.enqueue_chat("Back on duty.", {}, FakeOpenAiServer::Usage{5, 3});
  EXPECT_EQ(message("hello?"), 200u);
  EXPECT_EQ(provider_.requests().size(), 1u);
}

}  // namespace
}  // namespace corvexa::testing
