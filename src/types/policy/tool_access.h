#pragma once

// The allow and deny rules over tool names of the `tool_policy` section (or
// an agent's own override of it): rules of the agent, global rules, and
// named groups of tools that rules may refer to as "@group".

#include <cstdint>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

enum class PolicyEffect : std::uint8_t { Allow, Deny };

constexpr auto serde_describe(serde::Tag<PolicyEffect>) {
  return serde::enumeration<PolicyEffect>("PolicyEffect", {{PolicyEffect::Allow, "allow"}, {PolicyEffect::Deny, "deny"}});
}

struct ToolPolicyRule {
  std::string pattern;  // a "*" wildcard pattern, or "@" and a group name
  PolicyEffect effect = PolicyEffect::Allow;
  friend bool operator==(const ToolPolicyRule&, const ToolPolicyRule&) = default;
};

constexpr auto serde_describe(serde::Tag<ToolPolicyRule>) {
  using serde::field;
  using R = ToolPolicyRule;
  return serde::record<R>("ToolPolicyRule", field("pattern", &R::pattern), field("effect", &R::effect));
}

struct ToolGroup {
  std::string name;
  std::vector<std::string> tools;  // wildcard patterns over tool names
  friend bool operator==(const ToolGroup&, const ToolGroup&) = default;
};

constexpr auto serde_describe(serde::Tag<ToolGroup>) {
  using serde::field;
  using G = ToolGroup;
  return serde::record<G>("ToolGroup", field("name", &G::name), field("tools", &G::tools).defaulted());
}

// The rule lists, in configuration order.
struct ToolAccessRules {
  std::vector<ToolPolicyRule> radur_rules;
  std::vector<ToolPolicyRule> global_rules;
  std::vector<ToolGroup> groups;
  friend bool operator==(const ToolAccessRules&, const ToolAccessRules&) = default;
};

constexpr auto serde_describe(serde::Tag<ToolAccessRules>) {
  using serde::field;
  using P = ToolAccessRules;
  return serde::record<P>("ToolAccessRules", field("radur_rules", &P::radur_rules).defaulted(),
                          field("global_rules", &P::global_rules).defaulted(),
                          field("groups", &P::groups).defaulted());
}

}  // namespace corvexa::types
