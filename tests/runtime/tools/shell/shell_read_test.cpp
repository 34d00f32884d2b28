#include "runtime/tools/shell/shell_read.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::shell;
namespace {

TEST(ShellRead, FindsTheOneFileAPlainReadPrints) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"cat notes/todo.md", "notes/todo.md"},
      {"  cat notes/todo.md  ", "notes/todo.md"},
      {"cat a.md b.md", std::nullopt},
      {"cat README", std::nullopt},
      {"head -n 20 src/main.rs", "src/main.rs"},
      {"grep -n fn src/lib.rs", "src/lib.rs"},
      {"grep -e fn src/lib.rs", std::nullopt},
      {"grep -r fn .", "."},
      {"awk '{print $1}' data.csv", "data.csv"},
      {"awk -F, '{print $1}' data.csv", std::nullopt},
      {"sed -n 1,20p notes.md", "notes.md"},
      {"sed s/a/b/ notes.md", std::nullopt},
      {"cat notes.md | head", std::nullopt},
      {"cat notes.md |", "notes.md"},
      {"cat ~/notes.md", std::nullopt},
      {"cat $HOME/x.md", std::nullopt},
      {"cat *.md", std::nullopt},
      {"cat notes.md > copy.md", std::nullopt},
      {"cat http://example.com/a.md", std::nullopt},
      {"/bin/cat docs/a.md", "docs/a.md"},
      {"cat 'my notes.md'", "my notes.md"},
      {"cat 'notes.md", std::nullopt},
      {"python3 run.py", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(classify_shell_read(command), expected) << command;
  }
  EXPECT_FALSE(classify_shell_read("cat " + std::string(kShellReadMaxCommandBytes, 'a') + ".md"));
}

}  // namespace
}  // namespace corvexa::runtime
