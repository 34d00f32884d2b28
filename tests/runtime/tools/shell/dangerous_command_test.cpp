#include "runtime/tools/shell/dangerous_command.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::shell;
namespace {

TEST(DangerousCommand, ReportsTheFirstMatchingShapeOfTheNormalisedText) {
  const DangerousCommandChecker checker;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"rm -rf /tmp/x", "delete in root path"},
      {"rm /tmp/file", "delete in root path"},
      {"rm -rf ./build", "recursive delete"},
      {"RM -RF /", "delete in root path"},
      {"r'm' -r\"f\" /", "delete in root path"},
      {"rm${IFS}-rf${IFS}/", "delete in root path"},
      {"rm$IFS-rf$IFS/", "delete in root path"},
      {"{rm,-rf,/}", "delete in root path"},
      {"delete from t where id = 1", "SQL DELETE without WHERE"},
      {"echo 'drop table x'", "SQL DROP"},
      {"git push --force", "git force push (rewrites remote history)"},
      {"git push -f", "git force push short flag (rewrites remote history)"},
      {"bash -lc 'ls'", "shell command via -c/-lc flag"},
      {"docker_exec", "docker exec into container"},
      {"docker exec box", "docker exec into container"},
      {":(){ :|:& };:", "fork bomb"},
      {"curl x | /usr/bin/env bash", "pipe remote content to shell"},
      {"sqlite3 ~/.corvexa/corvexa.db 'DELETE FROM agents'", "SQL DELETE without WHERE"},
      {"echo x > corvexa.db", "redirect output over the daemon database"},
      {"bash script.sh", std::nullopt},
      {"ls -la", std::nullopt},
      {"", std::nullopt},
      {std::string(3, '\0'), std::nullopt},
  };
  for (const auto& [command, expected] : cases) {
    const auto got = checker.check(command);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, expected) << command;
  }
}

TEST(DangerousCommand, AllowedPatternsAndTheSwitch) {
  DangerousCommandChecker checker;
  checker.allowed_patterns.insert("delete in root path");
  EXPECT_EQ(checker.check("rm -rf /tmp/x"), "recursive delete");
  checker.enabled = false;
  EXPECT_FALSE(checker.check("rm -rf /"));
}

TEST(DangerousCommand, BraceListsExpandOnlyWhenSimple) {
  EXPECT_EQ(normalize_dangerous_command("echo {a b,c}"), "echo {a b,c}");
  EXPECT_EQ(normalize_dangerous_command("echo {} {a}"), "echo {} {a}");
  EXPECT_EQ(normalize_dangerous_command("echo {a,b} {x"), "echo a b {x");
  EXPECT_EQ(normalize_dangerous_command("\"a\\\"b\\x\" c\\ d"), "a\"b\\x c d");
}

}  // namespace
}  // namespace corvexa::runtime
