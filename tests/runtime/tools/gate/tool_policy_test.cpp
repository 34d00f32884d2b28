#include "runtime/tools/gate/tool_policy.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::tools::gate;
namespace {

using types::PolicyEffect;

types::ToolPolicyRule allow(std::string p) { return {std::move(p), PolicyEffect::Allow}; }
types::ToolPolicyRule deny(std::string p) { return {std::move(p), PolicyEffect::Deny}; }

TEST(ToolPolicyTest, DenyBeatsAllowAndAllowListsAreExclusive) {
  types::ToolPolicy none;
  EXPECT_EQ(resolve_tool_access("shell_exec", none), std::nullopt);
  types::ToolPolicy deny_only{{deny("shell_*")}, {}, {}};
  EXPECT_EQ(resolve_tool_access("file_read", deny_only), std::nullopt);
  EXPECT_EQ(resolve_tool_access("shell_exec", deny_only), (ToolDenial{"shell_*", "radur"}));

  types::ToolPolicy both{{deny("web_fetch")}, {allow("web_*"), deny("web_search")}, {}};
  EXPECT_EQ(resolve_tool_access("web_fetch", both), (ToolDenial{"web_fetch", "radur"}));
  EXPECT_EQ(resolve_tool_access("web_search", both), (ToolDenial{"web_search", "global"}));
  EXPECT_EQ(resolve_tool_access("web_news", both), std::nullopt);
  EXPECT_EQ(resolve_tool_access("shell_exec", both), (ToolDenial{"(not in any allow list)", "implicit_deny"}));
}

TEST(ToolPolicyTest, GroupsAreReferencedExactly) {
  types::ToolPolicy rules{{allow("@fs")}, {}, {{"fs", {"file_read", "file_*"}}}};
  EXPECT_EQ(resolve_tool_access("file_write", rules), std::nullopt);
  EXPECT_TRUE(resolve_tool_access("shell_exec", rules));
  const std::vector<std::string> memberships = {"file_write", "@fs"};
  EXPECT_TRUE(matches_pattern("@fs", "file_write", memberships));
  EXPECT_FALSE(matches_pattern("@f*", "file_write", memberships));
}

TEST(ToolPolicyTest, GlobMatch) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{{"a*b*c", "abc", true},
                                                   {"a*b*c", "axxbyyc", true},
                                                   {"a*b*c", "acb", false},
                                                   {"ab*ba", "aba", false},
                                                   {"ab*ba", "abba", true},
                                                   {"**", "", true},
                                                   {"*", "anything", true},
                                                   {"a?c", "abc", false},
                                                   {"a?c", "a?c", true},
                                                   {"*_exec", "shell_exec", true},
                                                   {"x*y*", "xzzy", true},
                                                   {"*mid*", "amidb", true}}) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace corvexa::runtime
