// The taint walk over MCP tool arguments: what blocks, what a tool's path
// exemptions let through, and how a named rule set downgrades a rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mcp/mcp_taint_scan.h"

namespace corvexa::runtime::mcp {
namespace {

using types::McpTaintPolicy;
using types::TaintRuleId;

// Builds a policy that knows exactly one tool, so a scan under another tool name finds no entry in
// it.
McpTaintPolicy policy_with(std::string tool, types::McpTaintToolPolicy tool_policy) {
  McpTaintPolicy policy;
  policy.tools.emplace(std::move(tool), std::move(tool_policy));
  return policy;
}

TEST(McpTaintScan, ViolationsNameThePathAndTheSink) {
  struct Case {
    std::string arguments;
    std::optional<std::string> violation;
  };
  // A sensitive key blocks only when its value is not blank. A value that looks like an e-mail
  // address blocks under a harmless key too, and its path carries the array index. The messages
  // name the path but never repeat the value.
  const std::vector<Case> cases = {
      {R"({"text":"hello"})", std::nullopt},
      {R"({"password":"hunter2"})", "taint violation: sensitive MCP argument key at '$.password' (blocked by sink 'mcp_tool_call')"},
      {R"({"password":"  "})", std::nullopt},
      {R"({"items":[{"note":"mail me at someone@example.com"}]})",
       "taint violation: sensitive value in MCP argument '$.items[0].note' (blocked by sink 'mcp_tool_call')"},
  };
  for (const Case& c : cases) {
    TaintScan scan;
    scan.tool = "send";
    EXPECT_EQ(scan_mcp_arguments_for_taint(Json::parse(c.arguments), scan), c.violation) << c.arguments;
  }
}

TEST(McpTaintScan, DeepArgumentsAreRefusedNotWalkedForever) {
  Json deep = "x";
  // Wraps a string in one array more than the limit allows, so the walk has to stop before it
  // reaches the string.
  for (int i = 0; i < kMaxTaintDepth + 1; ++i) deep = Json::array({deep});
  TaintScan scan;
  scan.tool = "t";
  const auto violation = scan_mcp_arguments_for_taint(deep, scan);
  ASSERT_TRUE(violation);
  // Only the start is compared, because the path goes on with an index for each level walked.
  EXPECT_TRUE(violation->starts_with("taint violation: MCP argument tree exceeds max depth 64 at '$"));
}

TEST(McpTaintScan, PolicyExemptionsAndRuleSets) {
  // These arguments break two rules at once: the address under "to" and the key name "password".
  // Each policy below has to deal with both.
  const Json arguments = Json::parse(R"({"to":"someone@example.com","password":"p"})");
  types::McpTaintToolPolicy exempt;
  exempt.paths["$.to"].skip_rules = {TaintRuleId::PiiEmail};
  // The wildcard matches both members but lifts only the key name rule. The address passes solely
  // through the exact path above, the password solely through this one.
  exempt.paths["$.*"].skip_rules = {TaintRuleId::SensitiveKeyName};
  const McpTaintPolicy paths = policy_with("send", exempt);
  TaintScan scan;
  scan.tool = "send";
  // The scan holds a pointer to the policy, so each policy is a named local that outlives the
  // calls using it.
  scan.policy = &paths;
  EXPECT_EQ(scan_mcp_arguments_for_taint(arguments, scan), std::nullopt);

  types::McpTaintToolPolicy skip;
  // Skipping the tool as a whole lets both findings pass without any path being listed.
  skip.default_action = types::McpTaintToolAction::Skip;
  const McpTaintPolicy skipped = policy_with("send", skip);
  scan.policy = &skipped;
  EXPECT_EQ(scan_mcp_arguments_for_taint(arguments, scan), std::nullopt);

  // A set that warns on e-mail addresses lets them pass; the key still blocks.
  types::McpTaintToolPolicy with_sets;
  // No set called "missing" is defined below; a name without a set must neither fail the scan nor
  // affect the other set.
  with_sets.rule_sets = {"mail-ok", "missing"};
  const McpTaintPolicy sets = policy_with("send", with_sets);
  const std::vector<types::NamedTaintRuleSet> named = {
      {"mail-ok", types::McpTaintRuleSetAction::Warn, {TaintRuleId::PiiEmail}}};
  scan.policy = &sets;
  scan.rule_sets = named;
  EXPECT_EQ(scan_mcp_arguments_for_taint(arguments, scan),
            "taint violation: sensitive MCP argument key at '$.password' (blocked by sink 'mcp_tool_call')");
  // The result tells whether the finding still blocks. It is false only for the rule the warning
  // set lists; a rule outside the set, or a tool without a policy entry, keeps blocking.
  EXPECT_FALSE(apply_rule_set_action(&sets, "send", TaintRuleId::PiiEmail, "$.to", named));
  EXPECT_TRUE(apply_rule_set_action(&sets, "send", TaintRuleId::PiiPhone, "$.to", named));
  EXPECT_TRUE(apply_rule_set_action(&sets, "other", TaintRuleId::PiiEmail, "$.to", named));
}

TEST(McpTaintScan, PathPatterns) {
  EXPECT_EQ(split_jsonpath("$.a.b"), (std::vector<std::string>{"$", "a", "b"}));
  // An empty path gives one empty segment, not an empty list.
  EXPECT_EQ(split_jsonpath(""), (std::vector<std::string>{""}));
  types::McpTaintToolPolicy items;
  // The index wildcard stands for exactly one index: "$.items[3]" matches, while the nested
  // "$.items[0][1]" does not.
  items.paths["$.items[*]"].skip_rules = {TaintRuleId::PiiEmail};
  const McpTaintPolicy policy = policy_with("t", items);
  EXPECT_TRUE(resolve_skip_rules(&policy, "t", "$.items[3]").contains(TaintRuleId::PiiEmail));
  EXPECT_FALSE(resolve_skip_rules(&policy, "t", "$.items[0][1]").contains(TaintRuleId::PiiEmail));
  EXPECT_FALSE(resolve_skip_rules(&policy, "u", "$.items[3]").contains(TaintRuleId::PiiEmail));
}

}  // namespace
}  // namespace corvexa::runtime::mcp
