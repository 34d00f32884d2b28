#include "runtime/tools/shell/shell_tool.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/env.h"
#include "core/fs.h"
#include "runtime/tools/process/process_registry.h"
#include "runtime/tools/shell/shell_exec_tracker.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::tools;
using namespace corvexa::runtime::tools::process;
using namespace corvexa::runtime::tools::shell;
using namespace corvexa::runtime::turn;
namespace {

using namespace std::chrono_literals;

types::ExecPolicy full_policy() {
  types::ExecPolicy policy;
  policy.mode = types::ExecSecurityMode::Full;
  return policy;
}

class ShellToolTest : public ::testing::Test {
 protected:
  ShellToolTest() {
    request_.workspace_root = dir_.path();
    request_.artifact_dir = dir_.path() / "artifacts";
    request_.process_registry = registry_;
  }
  std::expected<ShellExecOutput, ToolError> run(Json input) { return tool_shell_exec(input, request_); }
  std::string text(Json input) {
    auto out = run(std::move(input));
    EXPECT_TRUE(out) << out.error().display();
    return out ? out->text : std::string();
  }

  testing::TempDir dir_;
  std::shared_ptr<ProcessRegistry> registry_ = std::make_shared<ProcessRegistry>();
  ShellExecRequest request_;
};

TEST(ShellTimeout, ModelValueIsCappedByTheOperatorMaximum) {
  types::ExecPolicy policy;
  policy.timeout_secs = 20;
  struct Case {
    Json input;
    std::optional<types::ExecPolicy> policy;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {Json::object(), std::nullopt, 30},
      {{{"timeout_seconds", 5}}, std::nullopt, 5},
      {{{"timeout_seconds", 0}}, std::nullopt, 0},
      {{{"timeout_seconds", 5}}, policy, 5},
      {{{"timeout_seconds", 9999}}, policy, 20},  // never longer than the operator allows
      {{{"timeout_seconds", -4}}, policy, 20},
      {{{"timeout_seconds", "5"}}, policy, 20},
      {{{"timeout_seconds", 5.5}}, std::nullopt, 30},
      {Json::object(), policy, 20},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_timeout(c.input, c.policy), c.expected) << c.input.dump();
}

TEST(ShellWords, SplitLikeAPosixShellWithoutExpansion) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(split_shell_words("echo $HOME"), (Words{"echo", "$HOME"}));
  EXPECT_EQ(split_shell_words("echo \"a  b\" 'c d' e\\ f"), (Words{"echo", "a  b", "c d", "e f"}));
  EXPECT_EQ(split_shell_words("echo \"x\\\"y\\n\" ''"), (Words{"echo", "x\"y\\n", ""}));
  EXPECT_EQ(split_shell_words("ls # all of it\npwd"), (Words{"ls", "pwd"}));
  EXPECT_EQ(split_shell_words("a#b"), (Words{"a#b"}));
  EXPECT_EQ(split_shell_words("  "), Words{});
  EXPECT_FALSE(split_shell_words("echo 'open"));
  EXPECT_FALSE(split_shell_words("echo \"open"));
  EXPECT_FALSE(split_shell_words("echo trailing\\"));
}

TEST_F(ShellToolTest, WithoutAShellNothingIsExpanded) {
  EXPECT_EQ(text({{"command", "echo $HOME \"a  b\""}}), "Exit code: 0\n\nSTDOUT:\n$HOME a  b\n\nSTDERR:\n");
  request_.exec_policy = full_policy();
  const std::string home = core::env_get("HOME").value_or("");
  EXPECT_EQ(text({{"command", "echo $HOME"}}), "Exit code: 0\n\nSTDOUT:\n" + home + "\n\nSTDERR:\n");
}

TEST_F(ShellToolTest, ArgumentAndStartFailures) {
  struct Case {
    Json input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json::object(), "Missing required parameter 'command'"},
      {{{"command", 3}}, "Missing required parameter 'command'"},
      {{{"command", "echo 'x"}},
       "Invalid parameter 'command': Command contains unmatched quotes or invalid shell syntax"},
      {{{"command", "# only a comment"}}, "Invalid parameter 'command': Empty command after parsing"},
  };
  for (const Case& c : cases) {
    auto out = run(c.input);
    ASSERT_FALSE(out) << c.input.dump();
    EXPECT_EQ(out.error().display(), c.error);
  }
  auto missing = run({{"command", "no-such-program-here"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("Upstream error: Failed to execute command: "));
  SessionInterrupt interrupt;
  interrupt.cancel();
  request_.interrupt = interrupt;
  EXPECT_EQ(run({{"command", "true"}}).error().display(), "Upstream error: [interrupted before execution]");
}

TEST_F(ShellToolTest, ExitCodesStreamsAndTheRegistry) {
  request_.exec_policy = full_policy();
  EXPECT_EQ(text({{"command", "echo out; echo err >&2; exit 3"}}),
            "Exit code: 3\n\nSTDOUT:\nout\n\nSTDERR:\nerr\n");
  EXPECT_TRUE(text({{"command", "kill -9 $$"}}).starts_with("Exit code: -1\n"));
  const auto entries = registry_->snapshot();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) EXPECT_TRUE(entry.finished_at);
  std::vector<int> codes;
  for (const auto& entry : entries) codes.push_back(entry.exit_code.value_or(99));
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{-1, 3}));
}

TEST_F(ShellToolTest, RunsInTheWorkspaceWithTheSandboxedEnvironment) {
  core::env_set("GATE15_PLAIN", "visible");
  core::env_set("GATE15_API_TOKEN", "hunter2");
  core::env_set("GATE15_OTHER", "hidden");
  request_.exec_policy = full_policy();
  request_.exec_policy->allowed_env_vars = {"GATE15_PLAIN"};
  request_.env_passthrough_names = {"GATE15_API_TOKEN"};
  const std::string out = text({{"command", "pwd; env"}});
  core::env_forget("GATE15_PLAIN");
  core::env_forget("GATE15_API_TOKEN");
  core::env_forget("GATE15_OTHER");
  EXPECT_NE(out.find(std::filesystem::canonical(dir_.path()).string()), std::string::npos);
  EXPECT_NE(out.find("GATE15_PLAIN=visible"), std::string::npos);
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\nNote: reserved env var(s) not passed to the child process: GATE15_API_TOKEN\n")) << out;
}

// Whether a live (not zombie) process of the group `pgid` remains, after
// giving the system a moment to deliver the kill.
bool group_alive(pid_t pgid) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    bool alive = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      long parent = 0;
      long group = 0;
      rest >> state >> parent >> group;
      if (group == pgid && state != 'Z' && state != 'X') alive = true;
    }
    if (!alive) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST_F(ShellToolTest, TimeoutAndInterruptKillTheWholeGroup) {
  request_.exec_policy = full_policy();
  auto timed = run({{"command", "sleep 30 & sleep 30; echo never"}, {"timeout_seconds", 1}});
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().display(), "Upstream error: Command timed out after 1s");
  ASSERT_EQ(registry_->snapshot().size(), 1u);
  const pid_t first = registry_->snapshot()[0].pid;
  EXPECT_EQ(registry_->snapshot()[0].exit_code, -1);
  EXPECT_FALSE(group_alive(first));

  SessionInterrupt interrupt;
  request_.interrupt = interrupt;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    interrupt.cancel();
  });
  auto stopped = run({{"command", "sleep 30 & sleep 30"}});
  canceller.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "Upstream error: [interrupted]");
  for (const auto& entry : registry_->snapshot()) EXPECT_FALSE(group_alive(entry.pid)) << entry.pid;

  // The call's own stop (its time limit in the single-call core) acts alike.
  request_.interrupt.reset();
  std::stop_source stop;
  request_.stop = stop.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto ended = run({{"command", "sleep 30 & sleep 30"}});
  stopper.join();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().display(), "Upstream error: [interrupted]");
  ASSERT_EQ(registry_->snapshot().size(), 3u);
  for (const auto& entry : registry_->snapshot()) EXPECT_FALSE(group_alive(entry.pid)) << entry.pid;
}

TEST_F(ShellToolTest, WhatTheCommandLeftBehindEndsWithIt) {
  request_.exec_policy = full_policy();
  const std::string out = text({{"command", "sleep 30 & echo started"}});
  EXPECT_NE(out.find("started"), std::string::npos);
  ASSERT_EQ(registry_->snapshot().size(), 1u);
  EXPECT_FALSE(group_alive(registry_->snapshot()[0].pid));
}

TEST_F(ShellToolTest, LongStreamsSpillAndRepeatedOutputIsNoticed) {
  request_.exec_policy = full_policy();
  request_.exec_policy->max_output_bytes = 50;
  const std::string out = text({{"command", "head -c 3000 /dev/zero | tr '\\0' a"}});
  EXPECT_EQ(out.find(std::string(3000, 'a')), std::string::npos);
  EXPECT_NE(out.find("sha256:"), std::string::npos) << out;

  request_.exec_policy->max_output_bytes = 1000;
  request_.session_id = types::SessionId::random().to_string();
  const std::string first = text({{"command", "echo same"}});
  EXPECT_TRUE(first.starts_with("Exit code: 0"));
  EXPECT_EQ(text({{"command", "echo same"}}), "[Command output unchanged since turn 1. See above for full output.]");
  core::atomic_write(dir_.path() / "n", "1");
  EXPECT_TRUE(text({{"command", "cat n"}}).starts_with("Exit code: 0"));
  core::atomic_write(dir_.path() / "n", "2");
  EXPECT_EQ(text({{"command", "cat n"}}), "[Command output changed since turn 3]\n\nExit code: 0\n\nSTDOUT:\n2\nSTDERR:\n");
}

TEST(ShellRender, CaptureLimitAndInvalidBytes) {
  testing::TempDir dir;
  EXPECT_EQ(render_stream("ab\xff", 3, 100, dir.path()), "ab\xEF\xBF\xBD");
  EXPECT_EQ(render_stream("abc", 10, 100, dir.path()),
            "abc\n[... 7 bytes omitted: output exceeded the 3 byte capture limit]");
}

TEST(ShellTracker, KeepsTheTurnOfTheFirstIdenticalOutputAndResets) {
  const auto session = types::SessionId::random();
  EXPECT_EQ(shell_tracker_with_session(session, "ls", "a").first, ShellOutputStatus::First);
  EXPECT_EQ(shell_tracker_with_session(session, "ls", "a"), std::make_pair(ShellOutputStatus::Unchanged, std::uint64_t{1}));
  EXPECT_EQ(shell_tracker_with_session(session, "ls", "b"), std::make_pair(ShellOutputStatus::Changed, std::uint64_t{1}));
  EXPECT_EQ(shell_tracker_with_session(session, "ls", "b"), std::make_pair(ShellOutputStatus::Unchanged, std::uint64_t{3}));
  shell_tracker_reset_session(session);
  EXPECT_EQ(shell_tracker_with_session(session, "ls", "b").first, ShellOutputStatus::First);
  for (int i = 0; i < 600; ++i) shell_tracker_with_session(session, "cmd " + std::to_string(i), "x");
  // The oldest records went first.
  EXPECT_EQ(shell_tracker_with_session(session, "ls", "b").first, ShellOutputStatus::First);
  EXPECT_EQ(shell_tracker_with_session(session, "cmd 599", "x").first, ShellOutputStatus::Unchanged);
}

}  // namespace
}  // namespace corvexa::runtime
