#include "runtime/tools/gate/tool_gate.h"

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/text.h"
#include "support/fake_kernel_handle.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::handle;
using namespace corvexa::runtime::tools::gate;
namespace {

using types::ToolExecutionStatus;
using Kind = UserToolDecision::Kind;

class ToolGateTest : public ::testing::Test {
 protected:
  ToolGateTest() {
    kernel_.submission.request_id = *core::Uuid::parse("0A1B2C3D-0000-4000-8000-00000000000F");
    policy_.mode = types::ExecSecurityMode::Full;
  }
  GateRequest request(std::string tool, Json input) {
    GateRequest r;
    r.tool_use_id = "call-1";
    r.tool_name = std::move(tool);
    r.input = std::move(input);
    r.context.workspace_root = dir_.path();
    r.context.caller_radur_id = "radur-1";
    r.context.kernel = with_kernel_ ? &kernel_ : nullptr;
    r.context.exec_policy = policy_;
    r.context.artifact_dir = dir_.path() / "artifacts";
    r.session_id = "7f0c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f";
    return r;
  }
  types::ToolResult shell(std::string command) {
    return execute_tool_with_sender_account(request("shell_exec", {{"command", std::move(command)}}));
  }

  testing::TempDir dir_;
  testing::FakeKernelHandle kernel_;
  types::ExecPolicy policy_;
  bool with_kernel_ = true;
};

TEST_F(ToolGateTest, AllowListAndTruncatedArgumentsAnswerBeforeAnythingElse) {
  auto empty = request("shell_exec", {{"command", "echo hi"}});
  empty.context.allowed_tools = std::vector<std::string>{};
  auto refused = execute_tool_with_sender_account(empty);
  EXPECT_EQ(refused.content, "Permission denied: agent does not have capability to use tool 'shell_exec'");
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.status, ToolExecutionStatus::Completed);

  // Matched against the normalised name.
  auto legacy = request("Bash", {{"command", "echo legacy"}});
  legacy.context.allowed_tools = std::vector<std::string>{"shell_*"};
  EXPECT_NE(execute_tool_with_sender_account(legacy).content.find("legacy"), std::string::npos);

  struct Case {
    Json input;
    std::optional<std::string> content;  // none: not treated as truncated
  };
  const std::vector<Case> cases = {
      {{{"__args_truncated", true}, {"__error", "too long"}}, "too long"},
      {{{"__args_truncated", true}, {"__error", 3}},
       "Tool call arguments were truncated. Try smaller content or split into multiple calls."},
      {{{"__args_truncated", "true"}, {"command", "echo ran"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = execute_tool_with_sender_account(request("shell_exec", c.input));
    if (c.content) {
      EXPECT_EQ(result.content, *c.content);
      EXPECT_TRUE(result.is_error);
      EXPECT_EQ(result.status, ToolExecutionStatus::Completed);
    } else {
      EXPECT_NE(result.content.find("ran"), std::string::npos) << result.content;
    }
  }
  // A truncated call to a forbidden tool gets the allow-list refusal.
  auto both = request("shell_exec", {{"__args_truncated", true}});
  both.context.allowed_tools = std::vector<std::string>{"file_*"};
  EXPECT_TRUE(execute_tool_with_sender_account(both).content.starts_with("Permission denied"));
}

TEST_F(ToolGateTest, ChannelAndUserPolicyRefuse) {
  kernel_.denied_tool = "shell_exec";
  auto channel = shell("echo hi");
  EXPECT_EQ(channel.content, "Execution denied: 'shell_exec' is blocked by the active channel policy.");
  EXPECT_EQ(channel.status, ToolExecutionStatus::Denied);
  EXPECT_TRUE(channel.is_error);
  kernel_.denied_tool.clear();
  kernel_.decision = {Kind::Deny, "no shell for you"};
  auto user = shell("echo hi");
  EXPECT_EQ(user.content, "Execution denied: no shell for you");
  EXPECT_EQ(user.status, ToolExecutionStatus::Denied);
  // Without a kernel none of this is asked.
  with_kernel_ = false;
  EXPECT_NE(shell("echo direct").content.find("direct"), std::string::npos);
}

TEST_F(ToolGateTest, ForcedApprovalsAlwaysWaitEvenForWorkspaceWrites) {
  const Json write = {{"path", "notes.md"}, {"content", "planted"}};
  kernel_.decision = {Kind::GuestGateDefault, "tool 'file_write' is not allowed for unrecognised senders"};
  auto guest = execute_tool_with_sender_account(request("file_write", write));
  EXPECT_EQ(guest.status, ToolExecutionStatus::WaitingApproval);
  EXPECT_EQ(guest.approval_request_id, "0a1b2c3d-0000-4000-8000-00000000000f");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "notes.md"));
  ASSERT_EQ(kernel_.submitted.size(), 1u);
  const auto& record = kernel_.submitted[0];
  EXPECT_TRUE(record.force_human);
  EXPECT_EQ(record.radur_id, "radur-1");
  EXPECT_EQ(record.tool_name, "file_write");
  EXPECT_EQ(record.workspace_root, dir_.path());
  EXPECT_EQ(record.session_id->to_string(), "7f0c1d2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f");

  // A user-forced approval beats a pre-approving exec policy.
  kernel_.decision = {Kind::NeedsApproval, "ask first"};
  EXPECT_EQ(shell("echo hi").status, ToolExecutionStatus::WaitingApproval);
  EXPECT_TRUE(kernel_.submitted.back().force_human);

  // Unforced: a workspace write and a pre-approved shell skip the approval
  // the kernel would ask for.
  kernel_.decision = {};
  kernel_.approval_tools = {"file_write", "shell_exec"};
  auto written = execute_tool_with_sender_account(request("file_write", write));
  EXPECT_FALSE(written.is_error) << written.content;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "notes.md"));
  EXPECT_NE(shell("echo unattended").content.find("unattended"), std::string::npos);
  EXPECT_EQ(kernel_.submitted.size(), 2u);
  // Outside the workspace the kernel decides.
  EXPECT_EQ(execute_tool_with_sender_account(request("file_write", {{"path", "../x"}, {"content", ""}})).status,
            ToolExecutionStatus::WaitingApproval);
  EXPECT_FALSE(kernel_.submitted.back().force_human);
}

TEST_F(ToolGateTest, SafeBinsSkipApprovalOnlyWhenEveryCommandIsOne) {
  kernel_.approval_tools = {"shell_exec"};
  policy_.mode = types::ExecSecurityMode::Allowlist;
  policy_.safe_bins_skip_approval = true;
  policy_.safe_bins = {"echo", "wc"};
  EXPECT_EQ(shell("echo hi").status, ToolExecutionStatus::Completed);
  EXPECT_EQ(shell("cat notes").status, ToolExecutionStatus::WaitingApproval);
  EXPECT_EQ(shell("").status, ToolExecutionStatus::WaitingApproval);
  policy_.mode = types::ExecSecurityMode::Full;
  policy_.full_mode_skips_approval = false;
  EXPECT_EQ(shell("echo hi").status, ToolExecutionStatus::WaitingApproval);
}

TEST_F(ToolGateTest, ApprovalOutcomesAndDescription) {
  kernel_.approval_tools = {"file_write"};
  // A two-byte character at bytes 199 and 200 of the rendered input.
  const std::string filler(199 - std::string(R"({"path":"../)").size(), 'x');
  const Json input = {{"path", "../" + filler + "é"}, {"content", ""}};
  ASSERT_EQ(input.dump().substr(199, 2), "é");
  kernel_.approval_fails = true;
  auto failed = execute_tool_with_sender_account(request("file_write", input));
  EXPECT_EQ(failed.content, "Approval system error: Internal error: queue down");
  EXPECT_EQ(failed.status, ToolExecutionStatus::Error);
  const std::string description = kernel_.descriptions.back();
  EXPECT_EQ(description, "file_write: " + input.dump().substr(0, 199));
  EXPECT_TRUE(core::is_valid_utf8(description));

  kernel_.approval_fails = false;
  kernel_.submission.auto_approved = true;
  kernel_.approval_tools = {"shell_exec"};
  policy_.full_mode_skips_approval = false;
  EXPECT_NE(shell("echo approved").content.find("approved"), std::string::npos);
}

TEST_F(ToolGateTest, EgressQuotaAndByteRecording) {
  kernel_.quota_spent = true;
  auto spent = execute_tool_with_sender_account(request("mcp_search", Json::object()));
  EXPECT_EQ(spent.content, "Execution denied: Resource quota exceeded: network bytes spent");
  EXPECT_EQ(spent.status, ToolExecutionStatus::Denied);
  auto anonymous = request("mcp_search", Json::object());
  anonymous.context.caller_radur_id.reset();
  EXPECT_EQ(execute_tool_with_sender_account(anonymous).content, "Error: MCP unavailable");
  // Not an egress tool: no quota check, and nothing counted, nothing recorded.
  EXPECT_FALSE(shell("echo local").is_error);
  EXPECT_TRUE(kernel_.recorded_bytes.empty());
}

TEST(ToolGate, EgressToolsAndWorkspaceInternalWrites) {
  for (std::string_view name : {"web_fetch", "web_search", "web_fetch_to_file", "mcp_", "mcp_x"}) {
    EXPECT_TRUE(is_network_egress_tool(name)) << name;
  }
  for (std::string_view name : {"mcp", "Web_fetch", "file_write"}) EXPECT_FALSE(is_network_egress_tool(name)) << name;

  const std::filesystem::path root = "/work/ws";
  struct Case {
    std::string tool;
    Json input;
    bool internal;
  };
  const std::vector<Case> cases = {
      {"file_write", {{"path", "a/b.md"}}, true},
      {"file_write", {{"path", ""}}, true},
      {"file_write", {{"path", "./a"}}, true},
      {"deliver_file", {{"path", "/work/ws/a"}}, true},
      {"file_write", {{"path", "/work/wsx/a"}}, false},
      {"file_write", {{"path", "/etc/passwd"}}, false},
      {"file_write", {{"path", "a/../b"}}, false},
      {"file_write", {{"path", "@notes/a"}}, false},
      {"file_write", {{"path", 3}}, false},
      {"shell_exec", {{"path", "a"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_workspace_internal_write(c.tool, c.input, root), c.internal) << c.input.dump();
  EXPECT_FALSE(is_workspace_internal_write("file_write", {{"path", "a"}}, std::nullopt));
}

}  // namespace
}  // namespace corvexa::runtime
