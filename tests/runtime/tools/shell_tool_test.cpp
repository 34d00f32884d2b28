#include "runtime/tools/shell_tool.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/env.h"
#include "runtime/tools/builtin_dispatch.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
namespace {

using namespace std::chrono_literals;

class ShellToolTest : public ::testing::Test {
 protected:
  ShellToolTest() {
    context_.workspace = dir_.path();
    context_.exec_policy.mode = types::ExecSecurityMode::Full;
  }
  types::ToolResult run(Json input) {
    return run_builtin_tool(types::ToolCall{"c", "shell_exec", std::move(input)}, context_);
  }
  testing::TempDir dir_;
  BuiltinToolContext context_;
};

TEST_F(ShellToolTest, RunsInTheWorkspaceWithAScrubbedEnvironment) {
  core::env_set("CORVEXA_TEST_SECRET_TOKEN", "hunter2");
  core::env_set("CORVEXA_SHELL_PASS", "visible");
  context_.exec_policy.allowed_env_vars = {"CORVEXA_SHELL_PASS", "CORVEXA_TEST_SECRET_TOKEN"};
  auto result = run({{"command", "pwd; env"}});
  core::env_forget("CORVEXA_TEST_SECRET_TOKEN");
  core::env_forget("CORVEXA_SHELL_PASS");
  ASSERT_FALSE(result.is_error) << result.content;
  EXPECT_NE(result.content.find(std::filesystem::canonical(dir_.path()).string()), std::string::npos);
  EXPECT_EQ(result.content.find("hunter2"), std::string::npos);
}

TEST_F(ShellToolTest, ExitStatusAndPolicyRefusalsAreErrors) {
  auto failed = run({{"command", "echo oops >&2; exit 3"}});
  EXPECT_TRUE(failed.is_error);
  EXPECT_NE(failed.content.find("Exit code: 3"), std::string::npos);
  EXPECT_NE(failed.content.find("oops"), std::string::npos);
  context_.workspace.clear();
  EXPECT_EQ(run({{"command", "pwd"}}).content, kNoWorkspaceText);
  context_.workspace = dir_.path();
  context_.exec_policy.mode = types::ExecSecurityMode::Deny;
  auto denied = run({{"command", "echo hi"}});
  EXPECT_TRUE(denied.is_error);
  EXPECT_NE(denied.content.find("mode = deny"), std::string::npos);
}

TEST_F(ShellToolTest, OutputIsCappedAndTheChildNeverBlocks) {
  context_.exec_policy.max_output_bytes = 100;
  auto result = run({{"command", "head -c 1000000 /dev/zero | tr '\\0' a; echo done"}});
  ASSERT_FALSE(result.is_error) << result.content;
  EXPECT_NE(result.content.find("[output truncated]"), std::string::npos);
  EXPECT_LT(result.content.size(), 200u);
}

TEST_F(ShellToolTest, TimeoutIdleLimitAndStopEndTheWholeGroup) {
  const auto started = std::chrono::steady_clock::now();
  auto timed = run({{"command", "sleep 30 & sleep 30"}, {"timeout_seconds", 1}});
  EXPECT_TRUE(timed.is_error);
  EXPECT_NE(timed.content.find("timed out"), std::string::npos) << timed.content;

  context_.exec_policy.no_output_timeout_secs = 1;
  auto idle = run({{"command", "echo start; sleep 30"}});
  EXPECT_NE(idle.content.find("no output for 1 seconds"), std::string::npos) << idle.content;
  context_.exec_policy.no_output_timeout_secs = 0;

  std::stop_source stop;
  context_.stop = stop.get_token();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto cancelled = run({{"command", "sleep 30"}});
  EXPECT_NE(cancelled.content.find("cancelled"), std::string::npos) << cancelled.content;
  // Nothing above waited for a 30-second sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
}  // namespace corvexa::runtime
