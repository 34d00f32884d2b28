#pragma once

// The taint records of MCP servers: a server's per-tool and per-argument-path
// exemptions from the outbound taint rules, and the reusable `[[taint_rules]]`
// sets whose action (block, warn, log) a tool policy may pick for a rule that
// fires. Plain values, copied whole with the entry that holds them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "types/policy/taint.h"

namespace corvexa::types {

// What a tool policy does by default: scan every argument, or skip the tool.
enum class McpTaintToolAction : std::uint8_t { Scan, Skip };

// The rules not applied at the argument paths a path expression matches.
struct McpTaintPathPolicy {
  std::vector<TaintRuleId> skip_rules;

  friend bool operator==(const McpTaintPathPolicy&, const McpTaintPathPolicy&) = default;
};

// One tool's exemptions, keyed in McpTaintPolicy by the server's own tool name.
struct McpTaintToolPolicy {
  McpTaintToolAction default_action = McpTaintToolAction::Scan;
  std::map<std::string, McpTaintPathPolicy> paths;  // path expression to exemptions
  std::vector<std::string> rule_sets;               // names of NamedTaintRuleSet

  friend bool operator==(const McpTaintToolPolicy&, const McpTaintToolPolicy&) = default;
};

struct McpTaintPolicy {
  std::map<std::string, McpTaintToolPolicy> tools;

  friend bool operator==(const McpTaintPolicy&, const McpTaintPolicy&) = default;
};

// Declared in order of permissiveness: each is more permissive than the one
// before it.
enum class McpTaintRuleSetAction : std::uint8_t { Block, Warn, Log };

// One `[[taint_rules]]` set: what happens when one of its rules fires.
struct NamedTaintRuleSet {
  std::string name;
  McpTaintRuleSetAction action = McpTaintRuleSetAction::Block;
  std::vector<TaintRuleId> rules;

  friend bool operator==(const NamedTaintRuleSet&, const NamedTaintRuleSet&) = default;
};

constexpr auto serde_describe(serde::Tag<McpTaintToolAction>) {
  return serde::enumeration<McpTaintToolAction>("McpTaintToolAction",
                                                {{McpTaintToolAction::Scan, "scan"}, {McpTaintToolAction::Skip, "skip"}});
}

constexpr auto serde_describe(serde::Tag<McpTaintRuleSetAction>) {
  using A = McpTaintRuleSetAction;
  return serde::enumeration<A>("McpTaintRuleSetAction", {{A::Block, "block"}, {A::Warn, "warn"}, {A::Log, "log"}});
}

constexpr auto serde_describe(serde::Tag<McpTaintPathPolicy>) {
  using R = McpTaintPathPolicy;
  return serde::record<R>("McpTaintPathPolicy", serde::field("skip_rules", &R::skip_rules).defaulted());
}

constexpr auto serde_describe(serde::Tag<McpTaintToolPolicy>) {
  using serde::field;
  using R = McpTaintToolPolicy;
  return serde::record<R>("McpTaintToolPolicy", field("default", &R::default_action).defaulted(),
                          field("paths", &R::paths).defaulted(), field("rule_sets", &R::rule_sets).omit_if_empty());
}

constexpr auto serde_describe(serde::Tag<McpTaintPolicy>) {
  using R = McpTaintPolicy;
  return serde::record<R>("McpTaintPolicy", serde::field("tools", &R::tools).defaulted());
}

constexpr auto serde_describe(serde::Tag<NamedTaintRuleSet>) {
  using serde::field;
  using R = NamedTaintRuleSet;
  return serde::record<R>("NamedTaintRuleSet", field("name", &R::name), field("action", &R::action).defaulted(),
                          field("rules", &R::rules).defaulted());
}

}  // namespace corvexa::types
