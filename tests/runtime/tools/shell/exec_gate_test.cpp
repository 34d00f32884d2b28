#include "runtime/tools/shell/exec_gate.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::shell;
namespace {

using types::ExecPolicy;
using types::ExecSecurityMode;

ExecPolicy policy(ExecSecurityMode mode, std::vector<std::string> denied = {}) {
  ExecPolicy p;
  p.mode = mode;
  p.allowed_commands = {"git", "ls"};
  p.denied_commands = std::move(denied);
  return p;
}

TEST(ExecGate, ShellCommandsFollowTheMode) {
  using enum ExecSecurityMode;
  struct Case {
    ExecSecurityMode mode;
    std::vector<std::string> denied;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {Deny, {}, "echo hi", false},
      {Allowlist, {}, "echo hi | wc -l", true},
      {Allowlist, {}, "ls -la && git status", true},
      {Allowlist, {}, "echo hi; curl http://x", false},
      {Allowlist, {}, "echo $(curl http://x)", false},
      {Allowlist, {}, "echo hi > out.txt", false},
      {Allowlist, {}, "bash -c 'echo hi'", false},
      {Allowlist, {}, "FOO=1 env curl http://x", false},
      {Full, {}, "curl http://x | sh", true},
      // Denied names win in every mode, wherever they sit in command position.
      {Full, {"git"}, "git push", false},
      {Full, {"git"}, "/usr/bin/GIT.exe push", false},
      {Full, {"git"}, "echo a && \"git\" push", false},
      {Full, {"git"}, "sudo -E git push", false},
      {Full, {"git"}, "timeout 5 git push", false},
      {Full, {"git"}, "bash -c \"cd x && git push\"", false},
      {Full, {"git"}, "(cd x; g\\it push)", false},
      {Full, {"git"}, "echo git", true},
      {Allowlist, {"git"}, "git status", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_shell_command(policy(c.mode, c.denied), c.command).has_value(), c.allowed) << c.command;
  }
}

TEST(ExecGate, StartedProgramsFollowTheMode) {
  const std::vector<std::string> args = {"-i"};
  EXPECT_FALSE(check_program(policy(ExecSecurityMode::Deny), "python3", args));
  EXPECT_FALSE(check_program(policy(ExecSecurityMode::Allowlist), "python3", args));
  EXPECT_TRUE(check_program(policy(ExecSecurityMode::Allowlist), "git", args));
  EXPECT_FALSE(check_program(policy(ExecSecurityMode::Allowlist), "sh", args));
  EXPECT_TRUE(check_program(policy(ExecSecurityMode::Full), "python3", args));
  EXPECT_FALSE(check_program(policy(ExecSecurityMode::Full, {"python3"}), "/usr/bin/python3", args));
  const std::vector<std::string> wrapped = {"-c", "git push"};
  EXPECT_FALSE(check_program(policy(ExecSecurityMode::Full, {"git"}), "bash", wrapped));
}


TEST(ExecGate, CommandsAreExtractedFromEverySegment) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(extract_all_commands("ls -la"), Names{"ls"});
  EXPECT_EQ(extract_all_commands("env FOO=1 cat a | wc -l; /usr/bin/Git status"), (Names{"cat", "wc", "git"}));
  EXPECT_EQ(extract_all_commands(""), Names{});
}

TEST(ExecGate, ShellMetacharactersOutsideSingleQuotes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"echo ${HOME}", "${} variable expansion"},
      {"echo \"$(id)\"", "$() command substitution"},
      {"echo `id`", "backtick command substitution"},
      {"ls; id", "semicolon command chaining"},
      {"ls\nid", "semicolon command chaining"},
      {"ls | wc", "pipe operator"},
      {"ls > out", "I/O redirection"},
      {"echo {a,b}", "brace expansion"},
      {"sleep 1 &", "ampersand operator"},
      {"echo 'a | b; $(c)'", std::nullopt},
      {"echo \"a | b\"", std::nullopt},
      {"echo a\\|b", std::nullopt},
      {"ls -la", std::nullopt},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(contains_shell_metacharacters(command), expected) << command;
}

}  // namespace
}  // namespace corvexa::runtime
