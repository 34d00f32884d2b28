// Direct tool invocation through the served handler table, on a booted
// kernel: the switch, the allow-list, the existence and approval-context
// gates, the result answer and its audit entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/routes/served_route_fixture.h"
#include "core/fs.h"
#include "kernel/api/system_port.h"
#include "memory/audit/audit_log.h"
#include "support/fake_docker.h"

namespace corvexa::api::routes {
namespace {

constexpr std::string_view kInvoke = "/tools/{name}/invoke";

class ToolInvokeTest : public ServedRouteTest {
 protected:
  // The answer to POST "/tools/<name>/invoke?<query>" with `body`.
  HttpResponse invoke(std::string name, std::string body = "{}", std::string query = {},
                      std::optional<AuthenticatedApiUser> user = std::nullopt) {
    HttpRequest r = request(std::move(body));
    r.params = {{"name", std::move(name)}};
    r.query = std::move(query);
    r.user = std::move(user);
    const RouteHandler handler = table_.find(kInvoke, Method::Post);
    EXPECT_TRUE(handler);
    return handler ? handler(r) : HttpResponse{};
  }

  // Rewrites config.toml with `section` and reloads it into the kernel.
  void reconfigure(const std::string& section) {
    ASSERT_TRUE(core::atomic_write(home_.path() / "config.toml", section));
    auto reloaded = ports().system->reload_config();
    ASSERT_TRUE(reloaded.has_value());
  }

  // The newest audit entries of direct calls, oldest first.
  std::vector<memory::AuditEntry> invoke_entries() const {
    std::vector<memory::AuditEntry> out;
    for (auto& entry : state_.kernel->audit_log()->recent(100)) {
      if (entry.action == memory::AuditAction::ToolInvoke && entry.channel == "api") out.push_back(entry);
    }
    return out;
  }

  static std::string message(const HttpResponse& answer) {
    return json(answer)["error"]["message"].get<std::string>();
  }
};

TEST_F(ToolInvokeTest, ClosedUntilTheSectionOpensItAndThenOnlyForAllowedNames) {
  struct Case {
    std::string name;
    std::string query;
    unsigned status;
    std::string text;
  };
  // Closed by default: every name is refused, a malformed agent id first.
  const std::string disabled =
      "Direct tool invocation is disabled. Enable '[tool_invoke] enabled = true' and add the tool to 'allowlist'.";
  const Case closed[] = {{"system_time", "", 403, disabled},
                         {"no_such_tool", "", 403, disabled},
                         {"system_time", "radur_id=not-a-uuid", 400, "Invalid agent ID"},
                         {"system_time", "radur_id=", 400, "Invalid agent ID"}};
  for (const auto& c : closed) {
    const HttpResponse answer = invoke(c.name, "{}", c.query);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << c.query;
    EXPECT_EQ(message(answer), c.text) << answer.body;
  }

  // Open but with no pattern: nothing is admitted.
  reconfigure("[tool_invoke]\nenabled = true\n");
  EXPECT_EQ(message(invoke("system_time")), "Tool 'system_time' is not in '[tool_invoke] allowlist'");

  reconfigure("[tool_invoke]\nenabled = true\nallowlist = [\"system_*\", \"nope_*\"]\n");
  const Case open[] = {
      {"system_time", "", 200, ""},
      {"file_list", "", 403, "Tool 'file_list' is not in '[tool_invoke] allowlist'"},
      // The name is compared as sent: no case folding.
      {"SYSTEM_TIME", "", 403, "Tool 'SYSTEM_TIME' is not in '[tool_invoke] allowlist'"},
      {"nope_tool", "", 404, "Tool not found: nope_tool"},
  };
  for (const auto& c : open) {
    const HttpResponse answer = invoke(c.name, "{}", c.query);
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(message(answer), c.text) << answer.body;
    }
  }
}

TEST_F(ToolInvokeTest, AnswersTheResultObjectAndAuditsEveryExecutedCall) {
  reconfigure("[tool_invoke]\nenabled = true\nallowlist = [\"*\"]\n");
  // A null body is an input like any other.
  const HttpResponse done = invoke("system_time", "null");
  ASSERT_EQ(done.status, 200u) << done.body;
  const Json body = json(done);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tool_use_id", "content", "is_error", "status"}));
  EXPECT_EQ(body["tool_use_id"], "rest-api");
  EXPECT_EQ(body["status"], "completed");
  EXPECT_FALSE(body["is_error"].get<bool>());

  // A tool that runs and fails answers 400 with its result, not the error
  // envelope, under the calling agent's id.
  const AuthenticatedApiUser caller{"alice", types::UserId::random(), types::UserRole::Admin};
  const HttpResponse failed = invoke("file_read", R"({"path": "no/such/file.txt"})", "radur_id=" + radur_, caller);
  ASSERT_EQ(failed.status, 400u) << failed.body;
  const Json failure = json(failed);
  EXPECT_TRUE(failure["is_error"].get<bool>());
  EXPECT_EQ(failure["tool_use_id"], "rest-api");
  EXPECT_FALSE(failure.contains("error"));

  // Refusals of the route's own gates are not audited.
  EXPECT_EQ(invoke("nope_tool").status, 404u);

  const auto entries = invoke_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].radur_id, "rest-api:anonymous");
  EXPECT_EQ(entries[0].detail, "system_time");
  EXPECT_EQ(entries[0].outcome, "ok");
  EXPECT_FALSE(entries[0].user_id.has_value());
  EXPECT_EQ(entries[1].radur_id, radur_);
  EXPECT_EQ(entries[1].detail, "file_read");
  EXPECT_EQ(entries[1].outcome, "error: " + failure["content"].get<std::string>());
  EXPECT_EQ(entries[1].user_id, caller.user_id.uuid());
}

TEST_F(ToolInvokeTest, AnApprovalGatedToolNeedsAnAgentAndThenWaitsForApproval) {
  reconfigure("[tool_invoke]\nenabled = true\nallowlist = [\"file_write\"]\n");
  // Outside every workspace, so the write is not waved through as internal.
  const std::string outside = (home_.path() / "outside.txt").string();
  const std::string input = Json{{"path", outside}, {"content", "x"}}.dump();

  const HttpResponse anonymous = invoke("file_write", input);
  EXPECT_EQ(anonymous.status, 400u);
  EXPECT_EQ(message(anonymous),
            "Tool 'file_write' requires human approval and cannot be invoked without an agent context; call it "
            "through an agent instead");

  const HttpResponse parked = invoke("file_write", input, "radur_id=" + radur_);
  ASSERT_EQ(parked.status, 200u) << parked.body;
  const Json result = json(parked);
  EXPECT_EQ(result["status"], "waiting_approval");
  EXPECT_TRUE(result.contains("approval_request_id"));
  EXPECT_EQ(result["tool_name"], "file_write");
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(ports().approvals->approvals().list_pending().size(), 1u);
}

TEST_F(ToolInvokeTest, TheContainerToolRunsTheCommandInAFreshSandboxAndRemovesIt) {
  testing::FakeDocker docker;
  reconfigure(
      "[tool_invoke]\nenabled = true\nallowlist = [\"docker_exec\"]\n"
      "[docker]\nenabled = true\nmemory_limit = \"96m\"\n");
  const HttpResponse answer = invoke("docker_exec", R"({"command": "echo hi"})", "radur_id=" + radur_);
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(json(answer)["content"], R"({"exit_code":0,"stdout":"hi\n","stderr":""})");

  // Outside a session the container is the call's own: made, used, removed.
  const auto calls = docker.calls();
  std::vector<std::string> commands;
  for (const auto& call : calls) commands.push_back(call.at(0));
  EXPECT_EQ(commands, (std::vector<std::string>{"version", "run", "exec", "rm"}));
  const auto& run = calls.at(1);
  const std::string mount = state_.kernel->config_ref()->effective_workspaces_dir().string() + ":/workspace:ro";
  EXPECT_NE(std::find(run.begin(), run.end(), mount), run.end());
  EXPECT_NE(std::find(run.begin(), run.end(), "96m"), run.end());
  EXPECT_EQ(calls.at(3), (std::vector<std::string>{"rm", "-f", "container1"}));
}

}  // namespace
}  // namespace corvexa::api::routes
