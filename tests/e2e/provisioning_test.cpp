// The built daemon provisions the agents a deployment declares in its
// provisioning tree at boot, reports them at GET /provisioning/status, shows
// them as provisioned in the agent views and refuses to delete them.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "e2e/agent_daemon.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

// Runs one daemon on two temporary directories, one as its home and one as the provisioning tree,
// and checks it over HTTP. The tree is filled before the daemon starts, because the boot pass is
// what the test observes. The status answer then gives the source expected in the agent views, and
// the agent list gives the id used by the later requests. The detail read before the refused
// writes is the baseline for the last comparison.
class ProvisioningDaemon : public ::testing::Test {
 protected:
  TempDir home_;
  TempDir tree_;
  ScopedEnv env_{{"CORVEXA_CONFIG_PATH", std::nullopt}, {"CORVEXA_PROVISIONING_PATH", std::nullopt}};
};

TEST_F(ProvisioningDaemon, DeclaredAgentsAreCreatedReportedAndProtected) {
  write_file(tree_.path() / "agents" / "ops.toml", "name = \"ops\"\n");
  // The empty name makes this file the one expected failure, so two files must yield one created
  // and one failed.
  write_file(tree_.path() / "agents" / "bad.toml", "name = \"\"\n");
  DaemonProcess daemon(CORVEXA_DAEMON_PATH, home_.path(), {{"CORVEXA_PROVISIONING_PATH", tree_.path().string()}});
  const auto port = daemon.wait_until_serving();
  ASSERT_TRUE(port) << daemon.error_output();

  const Json status = Json::parse(http_get(*port, "/api/provisioning/status").body);
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["root"], tree_.path().string());
  EXPECT_EQ(status["prune"], "keep");
  // Stops here on a wrong count, since the checks below index element 0.
  ASSERT_EQ(status["resources"].size(), 1u) << status.dump();
  EXPECT_EQ(status["resources"][0]["name"], "ops");
  EXPECT_EQ(status["resources"][0]["drifted"], false);
  EXPECT_EQ(status["resources"][0]["present"], true);
  EXPECT_EQ(status["failures"].size(), 1u);
  EXPECT_EQ(status["report"]["created"], 1);
  EXPECT_EQ(status["report"]["failed"], 1);

  // Stays empty unless the list holds "ops".
  std::string id;
  const Json agents = Json::parse(http_get(*port, "/api/agents").body);
  for (const Json& agent : agents["items"]) {
    if (agent["name"] == "ops") {
      id = agent["id"];
      EXPECT_EQ(agent["provisioned"]["source"], status["resources"][0]["source"]);
    } else {
      EXPECT_TRUE(agent["provisioned"].is_null());
    }
  }
  // With an empty id the paths below would no longer name an agent.
  ASSERT_FALSE(id.empty());
  const Json detail = Json::parse(http_get(*port, "/api/agents/" + id).body);
  EXPECT_EQ(detail["provisioned"]["source"], status["resources"][0]["source"]);
  // The confirmation is already given, so the refusal cannot be for lack of it.
  const auto refused = http_exchange(*port, body_request("DELETE", "/api/agents/" + id + "?confirm=true",
                                                         "application/json", "{}"));
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused[0].status, 423u);
  EXPECT_EQ(Json::parse(refused[0].body)["code"], "resource_provisioned");

  // The deployment owns its lists too: each list route refuses before the
  // version check and changes nothing.
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"tools", R"({"tool_allowlist":["file_read"]})"},
      {"skills", R"({"skills":["notes"]})"},
      {"mcp_servers", R"({"mcp_servers":["*"],"expected_version":"stale"})"},
      {"channels", R"({"channels":[]})"},
  };
  for (const auto& [list, body] : lists) {
    const auto answer = http_exchange(*port, body_request("PUT", "/api/agents/" + id + "/" + list, "application/json", body));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0].status, 423u) << list << ": " << answer[0].body;
  }
  // A 423 alone does not show that nothing was stored, so the agent is read again and compared
  // with its state before the PUTs.
  const Json after = Json::parse(http_get(*port, "/api/agents/" + id).body);
  EXPECT_EQ(after["skills"], detail["skills"]);
  EXPECT_EQ(after["mcp_servers"], detail["mcp_servers"]);
}

}  // namespace
}  // namespace corvexa::testing
