// The tool policy section: defaults, the shapes of rules, groups and effects
// in each reader, the limits' range, and the stored forms.

#include "types/policy/tool_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/record_forms.h"

namespace corvexa::types {
namespace {

using testing::json_error;
using testing::kNoError;
using testing::toml_error;

TEST(ToolPolicySection, DefaultsAndPartialSections) {
  const ToolPolicy d;
  EXPECT_TRUE(d.radur_rules.empty() && d.global_rules.empty() && d.groups.empty());
  EXPECT_EQ(d.subagent_max_depth, 10u);
  EXPECT_EQ(d.subagent_max_concurrent, 5u);
  auto depth = serde::from_toml<ToolPolicy>("subagent_max_depth = 3\nother = 1\n");
  ASSERT_TRUE(depth.has_value());
  ToolPolicy expected;
  expected.subagent_max_depth = 3;
  EXPECT_EQ(*depth, expected);
  auto limits = serde::from_toml<ToolPolicy>("subagent_max_depth = 0\nsubagent_max_concurrent = 4294967295\n");
  ASSERT_TRUE(limits.has_value());
  EXPECT_EQ(limits->subagent_max_concurrent, 4294967295u);
  for (std::string_view bad : {"subagent_max_depth = -1", "subagent_max_concurrent = 4294967296",
                               "subagent_max_depth = 1.5", "subagent_max_depth = \"3\""}) {
    EXPECT_NE(toml_error<ToolPolicy>(bad), kNoError) << bad;
  }
}

TEST(ToolPolicySection, RulesGroupsAndEffects) {
  auto read = serde::from_toml<ToolPolicy>(R"(
[[radur_rules]]
pattern = "shell_*"
effect = "deny"
note = "skipped"
[[global_rules]]
pattern = "@web"
effect = { allow = {} }
[[global_rules]]
pattern = "x"
effect = { deny = [] }
[[groups]]
name = "web"
tools = []
)");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(read->radur_rules, (std::vector<ToolPolicyRule>{{"shell_*", PolicyEffect::Deny}}));
  EXPECT_EQ(read->global_rules,
            (std::vector<ToolPolicyRule>{{"@web", PolicyEffect::Allow}, {"x", PolicyEffect::Deny}}));
  EXPECT_EQ(read->groups, (std::vector<ToolGroup>{{"web", {}}}));

  EXPECT_EQ(toml_error<ToolPolicy>("[[radur_rules]]\npattern = \"a\""), "missing field `effect`");
  EXPECT_EQ(toml_error<ToolPolicy>("[[groups]]\nname = \"a\""), "missing field `tools`");
  EXPECT_EQ(toml_error<ToolPolicy>("radur_rules = [{ pattern = \"a\", effect = \"Deny\" }]"),
            "unknown variant `Deny`, expected `allow` or `deny`");
  EXPECT_NE(toml_error<ToolPolicy>("radur_rules = [{ pattern = \"a\", effect = { deny = 1 } }]"), kNoError);
  EXPECT_NE(toml_error<ToolPolicy>("radur_rules = [[\"a\"]]").find("invalid length 1"), std::string::npos);

  auto json = serde::from_json<ToolPolicy>(
      R"({"radur_rules": [{"pattern": "a", "effect": {"allow": null}}, ["b", "deny"]]})");
  ASSERT_TRUE(json.has_value()) << json.error().display();
  EXPECT_EQ(json->radur_rules,
            (std::vector<ToolPolicyRule>{{"a", PolicyEffect::Allow}, {"b", PolicyEffect::Deny}}));
  EXPECT_NE(json_error<ToolPolicy>(R"({"radur_rules": [{"pattern": "a", "effect": {"allow": 1}}]})"), kNoError);
  EXPECT_NE(json_error<ToolPolicy>(R"({"radur_rules": [{"pattern": "a", "effect": 1}]})"), kNoError);
}

TEST(ToolPolicySection, StoredForms) {
  EXPECT_EQ(serde::to_json(ToolPolicy{}),
            R"({"radur_rules":[],"global_rules":[],"groups":[],"subagent_max_depth":10,"subagent_max_concurrent":5})");
  EXPECT_EQ(serde::to_toml(ToolPolicy{}, core::toml::WriteOptions{{"tool_policy"}}).value(),
            "[tool_policy]\nradur_rules = []\nglobal_rules = []\ngroups = []\nsubagent_max_depth = 10\n"
            "subagent_max_concurrent = 5\n");
  ToolPolicy one;
  one.radur_rules = {{"shell_*", PolicyEffect::Deny}};
  one.groups = {{"web", {"web_*", "browser_*"}}};
  EXPECT_EQ(serde::to_toml(one, core::toml::WriteOptions{{"tool_policy"}}).value(),
            "[tool_policy]\nglobal_rules = []\nsubagent_max_depth = 10\nsubagent_max_concurrent = 5\n\n"
            "[[tool_policy.radur_rules]]\npattern = \"shell_*\"\neffect = \"deny\"\n\n"
            "[[tool_policy.groups]]\nname = \"web\"\ntools = [\n    \"web_*\",\n    \"browser_*\",\n]\n");
  testing::expect_round_trips(one);
}

}  // namespace
}  // namespace corvexa::types
