#pragma once

// The taint walk over the arguments of an MCP tool call before they leave
// the process: every string is run through the outbound text detector and
// every object key checked against the credential key names, under the
// server's per-tool, per-path exemptions and the named rule sets that may
// downgrade a fired rule to a warning or a log line. Any thread.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "types/mcp/mcp_taint_policy.h"

namespace corvexa::runtime::mcp {

// The deepest argument node scanned; a deeper one is itself a violation.
inline constexpr int kMaxTaintDepth = 64;

// A path expression cut at every '.' but one in the first position.
std::vector<std::string> split_jsonpath(std::string_view path);

// The rules exempt at `path` for `tool` (the server's own tool name).
std::set<types::TaintRuleId> resolve_skip_rules(const types::McpTaintPolicy* policy, std::string_view tool,
                                                std::string_view path);

// True when a fired rule blocks the call; false when one of the tool's rule
// sets downgrades it (the most permissive applicable action wins).
bool apply_rule_set_action(const types::McpTaintPolicy* policy, std::string_view tool, types::TaintRuleId rule,
                           std::string_view path, std::span<const types::NamedTaintRuleSet> rule_sets);

struct TaintScan {
  const types::McpTaintPolicy* policy = nullptr;  // borrowed; null: none
  std::span<const types::NamedTaintRuleSet> rule_sets;
  std::string_view tool;        // the server's own tool name
  bool scan_content = true;     // the server's taint_scanning switch
};

// The first violation's text, or none when the arguments may be sent. A tool
// whose policy default is "skip" is not walked at all.
std::optional<std::string> scan_mcp_arguments_for_taint(const Json& arguments, const TaintScan& scan);

}  // namespace corvexa::runtime::mcp
