#pragma once

// The `tool_policy` section of config.toml: the allow and deny rules over
// tool names (rules of the agent layer, global rules), named groups of tools
// that rules may refer to as "@group", and the sub-agent limits. Plain
// configuration values; the access resolution lives with the runtime's tool
// checks.

#include <cstdint>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

enum class PolicyEffect : std::uint8_t { Allow, Deny };

constexpr auto serde_describe(serde::Tag<PolicyEffect>) {
  return serde::enumeration<PolicyEffect>("PolicyEffect",
                                         {{PolicyEffect::Allow, "allow"}, {PolicyEffect::Deny, "deny"}});
}

struct ToolPolicyRule {
  std::string pattern;  // a "*" wildcard pattern, or "@" and a group name
  PolicyEffect effect = PolicyEffect::Allow;
  friend bool operator==(const ToolPolicyRule&, const ToolPolicyRule&) = default;
};

constexpr auto serde_describe(serde::Tag<ToolPolicyRule>) {
  using serde::field;
  using R = ToolPolicyRule;
  return serde::record<R>(
             "ToolPolicyRule",
             field("pattern", &R::pattern)
                 .describe("Glob pattern to match tool names (e.g., \"shell_*\", \"web_*\", \"mcp_github_*\")."),
             field("effect", &R::effect).describe("Whether to allow or deny matching tools."))
      .describe("A single tool policy rule with glob pattern support.");
}

struct ToolGroup {
  std::string name;
  std::vector<std::string> tools;  // wildcard patterns over tool names
  friend bool operator==(const ToolGroup&, const ToolGroup&) = default;
};

constexpr auto serde_describe(serde::Tag<ToolGroup>) {
  using serde::field;
  using G = ToolGroup;
  return serde::record<G>("ToolGroup",
                          field("name", &G::name).describe("Group name (e.g., \"web_tools\", \"code_tools\")."),
                          field("tools", &G::tools).describe("Tool name patterns in this group."))
      .describe("Tool group — named collection of tool patterns.");
}

// The whole section. Deny rules win (agent layer first, then global); once
// either list holds an allow rule, a tool must be allowed explicitly. The
// sub-agent limits are carried as configured.
struct ToolPolicy {
  std::vector<ToolPolicyRule> radur_rules;
  std::vector<ToolPolicyRule> global_rules;
  std::vector<ToolGroup> groups;
  std::uint32_t subagent_max_depth = 10;
  std::uint32_t subagent_max_concurrent = 5;

  // Whether the rules filter the offered tools at all (groups alone do not).
  bool has_rules() const { return !radur_rules.empty() || !global_rules.empty(); }

  friend bool operator==(const ToolPolicy&, const ToolPolicy&) = default;
};

constexpr auto serde_describe(serde::Tag<ToolPolicy>) {
  using serde::field;
  using P = ToolPolicy;
  return serde::record<P>(
             "ToolPolicy",
             field("radur_rules", &P::radur_rules).describe("Radur-level rules (highest priority, checked first)."),
             field("global_rules", &P::global_rules).describe("Global rules (checked after agent rules)."),
             field("groups", &P::groups).describe("Named tool groups for grouping patterns."),
             field("subagent_max_depth", &P::subagent_max_depth).describe("Maximum subagent nesting depth. Default: 10."),
             field("subagent_max_concurrent", &P::subagent_max_concurrent)
                 .describe("Maximum concurrent subagents. Default: 5."))
      .defaults_from_record()
      .describe("Complete tool policy configuration.");
}

}  // namespace corvexa::types
