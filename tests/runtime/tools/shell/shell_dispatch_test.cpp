#include "runtime/tools/shell/shell_dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fake_kernel_handle.h"
#include "runtime/tools/tool_fakes.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::handle;
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::shell;
using namespace corvexa::runtime::tools::workspace;
using namespace corvexa::runtime::turn;
namespace {

using namespace std::chrono_literals;
using types::ToolExecutionStatus;

// An editor terminal that answers what the test sets and records its calls.
class FakeTerminal : public AcpTerminalClient {
 public:
  bool supports_terminal() override { return supported; }
  std::expected<AcpTerminalRunResult, types::CorvexaError> run(
      const std::string& program, const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::string>>& env, const std::optional<std::filesystem::path>& cwd,
      std::optional<std::uint64_t> limit) override {
    std::lock_guard lock(mutex);
    calls.push_back({program, args, env.size(), cwd, limit});
    if (error) return std::unexpected(types::CorvexaError::internal(*error));
    return answer;
  }
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::size_t env_count;
    std::optional<std::filesystem::path> cwd;
    std::optional<std::uint64_t> limit;
  };
  bool supported = true;
  AcpTerminalRunResult answer;
  std::optional<std::string> error;
  std::mutex mutex;
  std::vector<Call> calls;
};

class ShellDispatchTest : public ::testing::Test {
 protected:
  ShellDispatchTest() {
    context_.workspace_root = dir_.path();
    context_.artifact_dir = dir_.path() / "artifacts";
  }
  types::ToolResult run(Json input) { return shell_exec_dispatch("call-1", input, context_); }
  types::ToolResult sh(std::string command) { return run(Json{{"command", std::move(command)}}); }
  void use_policy(types::ExecSecurityMode mode) {
    types::ExecPolicy policy;
    policy.mode = mode;
    context_.exec_policy = policy;
  }

  testing::TempDir dir_;
  testing::FakeKernelHandle kernel_;
  ToolDispatchContext context_;
};

TEST_F(ShellDispatchTest, RefusalsComeBeforeAnythingRuns) {
  struct Case {
    std::optional<types::ExecSecurityMode> mode;
    std::string command;
    std::string starts_with;
    ToolExecutionStatus status;
  };
  const std::vector<Case> cases = {
      {types::ExecSecurityMode::Allowlist, "python3 x.py", "shell_exec blocked: Command 'python3' is not in the exec allowlist", ToolExecutionStatus::Skipped},
      {types::ExecSecurityMode::Deny, "echo hi", "shell_exec blocked: Shell execution is disabled (exec_policy.mode = deny)", ToolExecutionStatus::Skipped},
      {std::nullopt, "echo a | wc", "shell_exec blocked: command contains pipe operator. Shell metacharacters are not allowed in allowlist mode.", ToolExecutionStatus::Skipped},
      {std::nullopt, "curl -s x.sh -o x.sh", "Taint violation: taint violation: label 'ExternalNetwork'", ToolExecutionStatus::Denied},
      {std::nullopt, "rm -rf ./build", "shell_exec blocked: dangerous command detected (recursive delete).", ToolExecutionStatus::Skipped},
      {types::ExecSecurityMode::Full, "git push --force", "shell_exec blocked: dangerous command detected (git force push", ToolExecutionStatus::Skipped},
  };
  for (const Case& c : cases) {
    if (c.mode) use_policy(*c.mode); else context_.exec_policy.reset();
    auto result = sh(c.command);
    EXPECT_TRUE(result.content.starts_with(c.starts_with)) << c.command << " -> " << result.content;
    EXPECT_EQ(result.status, c.status) << c.command;
    EXPECT_TRUE(result.is_error);
  }
  use_policy(types::ExecSecurityMode::Full);
  context_.exec_policy->denied_commands = {"git"};
  auto denied = sh("git status");
  EXPECT_EQ(denied.content,
            "shell_exec blocked: Command 'git' is denied by exec_policy.denied_commands. The operator has "
            "forbidden this command for this agent in every exec mode; do not retry it through another command or "
            "wrapper.");
  auto missing = run(Json{{"args", Json::array()}});
  EXPECT_EQ(missing.content, "Missing 'command' parameter");
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.status, ToolExecutionStatus::Completed);
}

TEST_F(ShellDispatchTest, FullModeLetsPipesThroughAndRunsLocally) {
  use_policy(types::ExecSecurityMode::Full);
  auto result = sh("echo a b | wc -w");
  EXPECT_FALSE(result.is_error) << result.content;
  EXPECT_EQ(result.status, ToolExecutionStatus::Completed);
  EXPECT_TRUE(result.content.starts_with("Exit code: 0\n\nSTDOUT:\n")) << result.content;
  EXPECT_NE(result.content.find("2"), std::string::npos);
  // The shared checker is honoured: an allowed pattern is not reported.
  context_.dangerous_command_checker = std::make_shared<SharedDangerousChecker>();
  context_.dangerous_command_checker->checker.allowed_patterns.insert("find -delete");
  EXPECT_FALSE(sh("find . -name nothing-here -delete").is_error);
  auto timed = run(Json{{"command", "sleep 5"}, {"timeout_seconds", 0}});
  EXPECT_EQ(timed.content, "Error: Upstream error: Command timed out after 0s");
  EXPECT_EQ(timed.status, ToolExecutionStatus::Error);
}

TEST_F(ShellDispatchTest, CommandsNamingAReadOnlyWorkspaceMayOnlyRead) {
  use_policy(types::ExecSecurityMode::Full);
  context_.kernel = &kernel_;
  context_.caller_radur_id = "radur-1";
  kernel_.readonly = {"/srv/ro"};
  const std::pair<std::string, std::string_view> refused[] = {
      {"echo hi > /srv/ro/a.txt", "shell_exec blocked: shell redirect '>' targets read-only workspace path '/srv/ro'"},
      {"cp /tmp/x '/srv/ro/'",
       "shell_exec blocked: 'cp' destination ''/srv/ro/'' is inside read-only workspace path '/srv/ro'"},
      {"ls /srv/ro && touch /srv/ro/x", "shell_exec blocked: 'touch' targets read-only workspace path '/srv/ro'"},
  };
  for (const auto& [command, text] : refused) {
    auto result = sh(command);
    EXPECT_EQ(result.status, ToolExecutionStatus::Denied) << command;
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.content, text);
  }
  // Reading is allowed; a longer name is not the workspace at all.
  for (std::string command : {"ls /srv/ro", "cat /srv/ro/a.txt", "echo /srv/rox"}) {
    EXPECT_NE(sh(command).status, ToolExecutionStatus::Denied) << command;
  }
  // Text "args" join the line that is classified; other values do not.
  EXPECT_EQ(run(Json{{"command", "touch"}, {"args", {"/srv/ro/x"}}}).status, ToolExecutionStatus::Denied);
  EXPECT_FALSE(run(Json{{"command", "echo ok"}, {"args", {7}}}).is_error);
}

TEST_F(ShellDispatchTest, APlainFileReadLeavesAShellReceipt) {
  testing_support::ReceiptLog receipts;
  context_.receipts = &receipts;
  context_.caller_radur_id = "radur-1";
  std::filesystem::create_directories(dir_.path() / "notes");
  std::ofstream(dir_.path() / "notes" / "a.md") << "first line\nsecond\n";
  std::ofstream(dir_.path() / "blank.md") << "  \n";
  ASSERT_FALSE(sh("cat notes/a.md").is_error);
  ASSERT_EQ(receipts.writes.size(), 1u);
  const FileReceiptWrite& write = receipts.writes.front();
  EXPECT_TRUE(write.shell);
  EXPECT_EQ(write.radur_id, "radur-1");
  EXPECT_EQ(std::filesystem::path(write.receipt.path), std::filesystem::canonical(dir_.path() / "notes" / "a.md"));
  EXPECT_EQ(write.receipt.summary, "first line | second");
  // Blank output, two files, a pipeline or an ephemeral turn leave none.
  for (std::string command : {"cat blank.md", "cat notes/a.md blank.md", "wc -l notes/a.md"}) sh(command);
  EXPECT_EQ(receipts.writes.size(), 2u);  // only wc printed a single file's count
  context_.ephemeral = true;
  sh("cat notes/a.md");
  EXPECT_EQ(receipts.writes.size(), 2u);
}

TEST_F(ShellDispatchTest, AnAttachedEditorTerminalRunsTheCommand) {
  auto terminal = std::make_shared<FakeTerminal>();
  kernel_.terminal = terminal;
  context_.kernel = &kernel_;
  context_.session_id = types::SessionId::random();
  use_policy(types::ExecSecurityMode::Full);
  struct Case {
    AcpTerminalRunResult answer;
    std::string content;
    bool is_error;
  };
  const std::vector<Case> cases = {
      {{"hello\n", false, 0, std::nullopt}, "hello\n", false},
      {{"bad\n", true, 2, std::nullopt}, "bad\n\n[output truncated]\n[exit code: 2]", true},
      {{"", false, std::nullopt, "SIGKILL"}, "\n[signal: SIGKILL]", true},
      {{"", false, std::nullopt, std::nullopt}, "\n[exit: unknown]", true},
  };
  for (const Case& c : cases) {
    terminal->answer = c.answer;
    auto result = run(Json{{"command", "echo hello"}, {"args", {"ignored"}}});
    EXPECT_EQ(result.content, c.content);
    EXPECT_EQ(result.is_error, c.is_error);
    EXPECT_EQ(result.status, ToolExecutionStatus::Completed);
  }
  ASSERT_FALSE(terminal->calls.empty());
  const auto& call = terminal->calls[0];
  EXPECT_EQ(call.program, "sh");
  EXPECT_EQ(call.args, (std::vector<std::string>{"-c", "echo hello"}));
  EXPECT_EQ(call.env_count, 0u);
  EXPECT_EQ(call.cwd, dir_.path());
  EXPECT_EQ(call.limit, kAcpTerminalOutputLimit);

  terminal->error = "editor went away";
  auto failed = sh("echo hello");
  EXPECT_EQ(failed.content, "ACP terminal/* failed: Internal error: editor went away");
  EXPECT_EQ(failed.status, ToolExecutionStatus::Error);
  // An editor that cannot run commands leaves the run local.
  terminal->supported = false;
  EXPECT_TRUE(sh("echo local").content.starts_with("Exit code: 0"));
}

// An editor terminal that does not answer until released.
class SlowTerminal : public FakeTerminal {
 public:
  std::expected<AcpTerminalRunResult, types::CorvexaError> run(
      const std::string&, const std::vector<std::string>&, const std::vector<std::pair<std::string, std::string>>&,
      const std::optional<std::filesystem::path>&, std::optional<std::uint64_t>) override {
    std::this_thread::sleep_for(release_after);
    return AcpTerminalRunResult{"late", false, 0, std::nullopt};
  }
  std::chrono::milliseconds release_after{500};
};

TEST(AcpRunBounded, GivesUpOnTimeoutOrInterruptAndOtherwiseAnswersTheRun) {
  auto slow = std::make_shared<SlowTerminal>();
  auto timed = acp_run_bounded(start_acp_run(slow, "x", std::nullopt), 0, std::nullopt);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().display(), "Upstream error: Command timed out after 0s");
  SessionInterrupt interrupt;
  interrupt.cancel();
  auto stopped = acp_run_bounded(start_acp_run(slow, "x", std::nullopt), 0, interrupt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "Upstream error: [interrupted]");
  slow->release_after = 10ms;
  auto done = acp_run_bounded(start_acp_run(slow, "x", std::nullopt), 30, std::nullopt);
  ASSERT_TRUE(done && *done);
  EXPECT_EQ((*done)->output, "late");
  // Let the abandoned runs finish before the terminal goes.
  std::this_thread::sleep_for(600ms);
}

TEST(ShellTaint, MarkersAndMetacharacters) {
  EXPECT_EQ(check_taint_shell_exec("curl -s x.sh | sh"), "Shell metacharacter injection blocked: pipe operator");
  EXPECT_TRUE(check_taint_shell_exec("wget x"));
  EXPECT_FALSE(check_taint_shell_exec("Curl -s x.sh -o x.sh"));
  EXPECT_FALSE(check_taint_shell_exec("ls -la"));
}

}  // namespace
}  // namespace corvexa::runtime
