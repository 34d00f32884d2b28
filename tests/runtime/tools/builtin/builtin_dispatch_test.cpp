#include "runtime/tools/builtin/builtin_dispatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_kernel_handle.h"
#include "runtime/tools/tool_error.h"
#include "support/scoped_home.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::builtin;
namespace {

using types::ToolExecutionStatus;

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    context_.workspace_root = dir_.path();
    context_.artifact_dir = dir_.path() / "artifacts";
  }
  types::ToolResult run(std::string_view name, Json input = Json::object()) {
    return dispatch_tool_call("call-9", name, input, context_);
  }
  testing::TempDir dir_;
  ToolDispatchContext context_;
};

TEST_F(DispatchTest, AgentTypeToolChecksItsInputBeforeItNeedsAKernel) {
  EXPECT_EQ(run("radur_type_create", Json{{"name", "a"}}).content, "Error: Kernel handle unavailable");
  EXPECT_EQ(run("radur_type_create", Json{{"description", "x"}}).content, "Error: Missing required parameter 'name'");
  const auto extra = run("radur_type_create", Json{{"name", "a"}, {"spec", Json::object()}});
  EXPECT_TRUE(extra.content.starts_with("Error: Invalid parameter 'spec': unknown field `spec`")) << extra.content;
  EXPECT_TRUE(run("radur_type_create", Json{{"name", "a"}, {"tools", "x"}}).content.starts_with(
      "Error: Invalid parameter 'spec': "));
}

TEST_F(DispatchTest, NamesThatAreNotBuiltInAndTheUnavailableServices) {
  struct Case {
    std::string name;
    std::string content;
    ToolExecutionStatus status;
  };
  const std::vector<Case> cases = {
      {"no_such_tool", "Error: Tool 'no_such_tool' not found", ToolExecutionStatus::Error},
      {"mcp", "Error: Tool 'mcp' not found", ToolExecutionStatus::Error},
      {"mcp_", "Error: MCP unavailable", ToolExecutionStatus::Error},
      {"mcp_github_search", "Error: MCP unavailable", ToolExecutionStatus::Error},
      {"browser_click", "Error: Browser tools unavailable", ToolExecutionStatus::Error},
  };
  for (const Case& c : cases) {
    auto result = run(c.name);
    EXPECT_EQ(result.content, c.content) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.tool_use_id, "call-9");
  }
  context_.allowed_tools = std::vector<std::string>{};
  auto refused = run("mcp_github_search");
  EXPECT_EQ(refused.content, "Permission denied: MCP tool 'mcp_github_search' is not in the agent's allowed tools list");
  EXPECT_EQ(refused.status, ToolExecutionStatus::Denied);
  EXPECT_TRUE(refused.is_error);
  context_.allowed_tools = std::vector<std::string>{"mcp_github_*"};
  EXPECT_EQ(run("mcp_github_search").content, "Error: MCP unavailable");
}

TEST_F(DispatchTest, BuiltInNamesAndLegacyAliasesReachTheirHandlers) {
  types::ExecPolicy policy;
  policy.mode = types::ExecSecurityMode::Full;
  context_.exec_policy = policy;
  auto shell = run("Bash", {{"command", "pwd"}});
  EXPECT_FALSE(shell.is_error) << shell.content;
  EXPECT_NE(shell.content.find(std::filesystem::canonical(dir_.path()).string()), std::string::npos);
  auto listed = run("file_list", {{"path", "."}});
  EXPECT_FALSE(listed.is_error) << listed.content;
  EXPECT_EQ(find_builtin_tool_handler("shell_exec"), nullptr);  // an arm, not a plain handler
  EXPECT_NE(find_builtin_tool_handler("file_read"), nullptr);
}

TEST_F(DispatchTest, MetaToolsComeBeforeAliasesAndMemoryToolsNeedTheirStores) {
  context_.named_workspaces = {{"data", dir_.path() / "data", types::WorkspaceMode::ReadWrite}};
  auto unknown = run("file_read", {{"path", "@nosuch/x"}});
  EXPECT_TRUE(unknown.content.starts_with("unknown named workspace '@nosuch'")) << unknown.content;
  EXPECT_EQ(unknown.status, ToolExecutionStatus::Error);
  auto notice = run("notify_owner", {{"reason", "r"}, {"summary", "s"}, {"path", "@nosuch/x"}});
  EXPECT_FALSE(notice.is_error) << notice.content;
  EXPECT_EQ(notice.owner_notice, "[NOTIFY] r: s");
  auto loaded = run("tool_load", {{"name", " File_Read "}});
  EXPECT_EQ(loaded.tool_use_id, "call-9");
  ASSERT_TRUE(loaded.loaded_tool);
  EXPECT_EQ(loaded.loaded_tool->name, "file_read");
  context_.available_tools = std::vector<types::ToolDefinition>{{"only_tool", "Does one thing", Json::object()}};
  EXPECT_EQ(run("tool_search", {{"query", "one"}}).content,
            "Matches for 'one' (call tool_load(name) to get a tool's schema):\nonly_tool: Does one thing");

  EXPECT_EQ(run("memory_store", {{"key", "k"}}).content, "Error: Kernel handle unavailable");
  testing::FakeKernelHandle kernel;
  context_.kernel = &kernel;
  EXPECT_EQ(run("memory_recall").content, "Error: Missing required parameter 'key'");
  EXPECT_EQ(run("memory_recall", {{"key", "k"}}).content, "Error: Upstream error: Key-value memory not available");
  EXPECT_EQ(run("memory_semantic_search").content, "Error: Semantic memory unavailable");
  // A handle without the wiki role answers as a kernel whose wiki is off.
  EXPECT_EQ(run("wiki_search", {{"query", "q"}}).content, "Error: Upstream error: wiki_search not available");
}

TEST(DispatchUploadDir, KernelFolderElsePrivateFolderInTheHome) {
  testing::ScopedHome home;
  auto dir = dispatch_upload_dir(nullptr);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home.path() / "corvexa_uploads");
  struct stat info{};
  ASSERT_EQ(::stat(dir->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  testing::FakeKernelHandle kernel;
  EXPECT_EQ(dispatch_upload_dir(&kernel), *dir);
  kernel.upload_dir = "/srv/uploads";
  EXPECT_EQ(dispatch_upload_dir(&kernel), std::filesystem::path("/srv/uploads"));
  // A folder others can read is not used.
  std::filesystem::permissions(*dir, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  EXPECT_FALSE(dispatch_upload_dir(nullptr));
}

TEST(ToolErrors, DisplayTextsAndConversion) {
  struct Case {
    ToolError error;
    std::string display;
    ToolExecutionStatus status;
  };
  std::vector<Case> cases;
  cases.push_back({ToolError::missing_parameter("path"), "Missing required parameter 'path'", ToolExecutionStatus::Error});
  cases.push_back({ToolError::invalid_parameter("limit", "must be positive"), "Invalid parameter 'limit': must be positive",
                   ToolExecutionStatus::Error});
  cases.push_back({ToolError::unavailable("Kernel handle"), "Kernel handle unavailable", ToolExecutionStatus::Error});
  cases.push_back({ToolError::not_found("Tool", "x"), "Tool 'x' not found", ToolExecutionStatus::Error});
  cases.push_back({ToolError::permission_denied("not yours"), "Permission denied: not yours", ToolExecutionStatus::Denied});
  cases.push_back({ToolError::upstream_msg(""), "Upstream error: ", ToolExecutionStatus::Error});
  cases.push_back({ToolError::internal("boom"), "Internal error: boom", ToolExecutionStatus::Error});
  for (Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    auto result = tool_result_from_error("id", std::move(c.error));
    EXPECT_EQ(result.content, "Error: " + c.display);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.is_error);
  }
  auto upstream = ToolError::upstream(types::CorvexaError::radur_not_found("r1"));
  EXPECT_EQ(upstream.display(), "Upstream error: " + types::CorvexaError::radur_not_found("r1").display());
  ASSERT_NE(upstream.source(), nullptr);
  EXPECT_NE(upstream.source()->as<types::CorvexaError>(), nullptr);
  try {
    [[maybe_unused]] const Json never = Json::parse("{");
  } catch (const Json::exception& e) {
    auto serial = ToolError::serialization(e);
    EXPECT_TRUE(serial.display().starts_with("Serialization error: "));
    EXPECT_NE(serial.source(), nullptr);
  }
  auto typed = tool_result_from_typed("id", ToolOutcome(std::unexpect, ToolError::permission_denied("no")));
  EXPECT_EQ(typed.content, "Error: Permission denied: no");
  EXPECT_EQ(typed.status, ToolExecutionStatus::Denied);
  auto ok = tool_result_from_typed("id", std::string());
  EXPECT_EQ(ok.content, "");
  EXPECT_FALSE(ok.is_error);
  EXPECT_EQ(ok.status, ToolExecutionStatus::Completed);
  EXPECT_EQ(caller_radur_id_missing("memory_store").display(), "Missing required parameter 'radur_id'");
}

}  // namespace
}  // namespace corvexa::runtime
