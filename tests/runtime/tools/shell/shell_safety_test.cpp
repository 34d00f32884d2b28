#include "runtime/tools/shell/shell_safety.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::shell;
namespace {

struct Case {
  std::string_view command;
  // Empty: allowed; else a text the refusal must hold.
  std::string_view refusal;
};

// Read-only path "docs".
const Case kCases[] = {
    {"cat docs/a.md | wc -l", ""},
    {"echo hi > docs/a.md", "shell redirect '>' targets read-only workspace path 'docs'"},
    {"echo hi >> docs/a.md", "shell redirect '>>' targets"},
    {"cat x 2>docs/err", "shell redirect '2>' targets"},
    {"grep 'a > docs/x' notes.txt", ""},
    {"echo 'a > docs/x'", "unrecognised command verb 'echo' — RO path 'docs' may be a write target"},
    {"ls $(cat docs/list)", "$(...) command-substitution is not analyzable — RO path 'docs'"},
    {"ls \"$(cat docs/list)\"", "$(...) command-substitution inside double-quotes is not analyzable"},
    {"ls `cat docs/list`", "backtick subshell is not analyzable"},
    {"cat $'docs\\x2fa'", "ANSI-C quoting ($'...') contains shell-decoded escapes"},
    {"cat docs/a >(tee x)", "process substitution '>(...)' is not allowed"},
    {"sed -n 1p docs/a.md", ""},
    {"sed -ni s/a/b/ docs/a.md", "'sed -i' (in-place edit) targets read-only workspace path 'docs'"},
    {"sed --in-place s/a/b/ docs/a.md", "'sed -i'"},
    {"sed --in-place=.bak s/a/b/ docs/a.md", "'sed -i'"},
    {"awk -i inplace '{print}' docs/a", "'awk -i inplace' (in-place edit)"},
    {"awk --include=inplace '{print}' docs/a", "'awk -i inplace'"},
    {"awk '{print}' docs/a", ""},
    {"find docs -name '*.md'", ""},
    {"find docs -exec rm {} +", "'find' with a write-enabling primary"},
    {"cp docs/a.md /tmp/", ""},
    {"cp /tmp/a docs/", "'cp' destination 'docs/' is inside read-only workspace path 'docs'"},
    {"cp -t docs /tmp/a", "'cp' -t destination 'docs' is inside"},
    {"cp -rt docs /tmp/a", "'cp' -t destination 'docs' is inside"},
    {"cp --target-directory=docs /tmp/a", "'cp' --target-directory destination 'docs' is inside"},
    {"cp -t /tmp docs/x", ""},
    {"mv docs/a /tmp/b", "'mv' source 'docs/a' is inside read-only workspace path 'docs'"},
    {"/usr/bin/vim docs/a.md", "editor 'vim' targets"},
    {"FOO=1 cat docs/a.md", "unrecognised command verb 'FOO=1'"},
    {"tee ./docs/x", "'tee' would write to read-only workspace path 'docs'"},
    {"tee \"docs\"", "'tee' would write"},
    {"tee docs2/x", ""},
    {"rm docsfile", "'rm' targets read-only workspace path 'docs'"},
    {"mkdir docs/new", "'mkdir' targets read-only workspace path 'docs'"},
    {"cd docs && cat a.md", "unrecognised command verb 'cd'"},
    {"cat /tmp/x; rm docs/a", "'rm' targets"},
    {"echo ok; cat docs/a", ""},
};

TEST(ShellSafety, ClassifiesEachSimpleCommandThatNamesTheReadOnlyPath) {
  for (const Case& c : kCases) {
    const auto refusal = classify_shell_exec_ro_safety(c.command, "docs");
    if (c.refusal.empty()) {
      EXPECT_FALSE(refusal) << c.command << " -> " << refusal.value_or("");
      continue;
    }
    ASSERT_TRUE(refusal) << c.command;
    EXPECT_TRUE(refusal->starts_with("shell_exec blocked: ")) << *refusal;
    EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.command << " -> " << *refusal;
  }
}

TEST(ShellSafety, ReadOnlyPathMatchesWholePathElementsOnly) {
  EXPECT_TRUE(is_ro_path("docs", "docs/"));
  EXPECT_TRUE(is_ro_path("'./docs/a'", "docs"));
  EXPECT_TRUE(is_ro_path("/srv/ro/", "/srv/ro"));
  EXPECT_FALSE(is_ro_path("/srv/rox", "/srv/ro"));
  EXPECT_FALSE(is_ro_path("Docs", "docs"));
  EXPECT_FALSE(is_ro_path("", "docs"));
}

}  // namespace
}  // namespace corvexa::runtime
