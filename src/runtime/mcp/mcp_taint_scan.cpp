/*
 * Walks a tool call's arguments depth first and stops at the first violation that blocks. Paths
 * are built on the way down from "$", and each one is used to look up exemptions before a rule may
 * fire. A fired rule then goes through the tool's rule sets, which either let it block or turn it
 * into a log event and let the walk go on. The only state that outlives a call is the list of
 * unknown rule set names already warned about.
 */
#include "runtime/mcp/mcp_taint_scan.h"

#include <algorithm>
#include <mutex>

#include "core/log.h"
#include "core/text.h"

namespace corvexa::runtime::mcp {
namespace {

using Level = core::log::Level;
using types::TaintRuleId;

// Entries must be in lower case, because check_key lowers the argument's key before comparing it
// as a whole.
constexpr std::string_view kSensitiveKeyNames[] = {
    "authorization", "proxy-authorization", "api_key",  "apikey", "api-key", "x-api-key",     "access_token",
    "accesstoken",   "refresh_token",       "bearer",   "password", "passwd", "secret",      "client_secret",
    "private_key"};

// The names of the rules in log fields, in declaration order.
constexpr std::string_view kRuleLogNames[] = {"AuthorizationLiteral", "KeyValueSecret", "WellKnownPrefix",
                                              "OpaqueToken",          "PiiEmail",       "PiiPhone",
                                              "PiiCreditCard",        "PiiSsn",         "SensitiveKeyName"};

// The pointer is borrowed from `policy`. Null covers both a missing policy and a tool without an
// entry, and callers treat the two alike.
const types::McpTaintToolPolicy* tool_policy(const types::McpTaintPolicy* policy, std::string_view tool) {
  if (policy == nullptr || policy->tools.empty()) return nullptr;
  const auto found = policy->tools.find(std::string(tool));
  return found == policy->tools.end() ? nullptr : &found->second;
}

// Matches one path segment. "*" takes any segment without an index, so it matches "items" but not
// "items[0]". "items[*]" takes "items[12]": the prefix "items[" is cut away and what is left
// before the "]" must be digits.
bool segment_matches(std::string_view pattern, std::string_view segment) {
  if (pattern == segment) return true;
  if (pattern == "*") return segment.find('[') == std::string_view::npos;
  if (pattern.size() >= 3 && pattern.ends_with("[*]")) {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 2);  // P + "["
    if (!segment.starts_with(prefix) || !segment.ends_with(']')) return false;
    const std::string_view digits = segment.substr(prefix.size(), segment.size() - prefix.size() - 1);
    return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

// Segments are compared one to one, so a wildcard never spans several levels. "$.items[*].id"
// matches "$.items[12].id", while "$.*.id" does not match "$.id", which has two segments against
// three.
bool pattern_matches(std::string_view pattern, std::string_view path) {
  if (pattern == path) return true;
  const auto p = split_jsonpath(pattern);
  const auto s = split_jsonpath(path);
  if (p.size() != s.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!segment_matches(p[i], s[i])) return false;
  }
  return true;
}

// The set of names is shared by the threads of the process, so the lookup and the insertion happen
// under one lock; otherwise two calls could both warn about the same name.
void warn_unknown_rule_set(std::string_view name, std::string_view tool) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> warned;
  std::lock_guard lock(mutex);
  if (warned.contains(name)) return;
  warned.emplace(name);
  core::log::event(Level::Warn,
                   "MCP taint policy references unknown rule_set name \u2014 check `[[taint_rules]]` in config.toml for "
                   "typos. The reference is a silent no-op until the name is registered. This warning is emitted "
                   "once per process per missing name.",
                   {{"rule_set", name}, {"tool", tool}});
}

class Walker {
 public:
  explicit Walker(const TaintScan& scan) : scan_(scan) {}

  // The root is depth 0 and each array or object level adds one. In {"items":[{"id":"x"}]} the
  // string is visited as "$.items[0].id" at depth 3. A node at depth 64 is still scanned, one at
  // 65 is a violation. Numbers, booleans and null pass.
  std::optional<std::string> walk(const Json& node, const std::string& path, int depth) const {
    if (depth > kMaxTaintDepth) {
      return "taint violation: MCP argument tree exceeds max depth " + std::to_string(kMaxTaintDepth) + " at '" +
             path + "'";
    }
    if (node.is_string()) return walk_string(node.get_ref<const std::string&>(), path);
    if (node.is_array()) {
      for (std::size_t i = 0; i < node.size(); ++i) {
        // An index is appended without a dot, so it stays in the same segment as the array's name;
        // segment_matches relies on that for "[*]".
        if (auto found = walk(node[i], path + "[" + std::to_string(i) + "]", depth + 1)) return found;
      }
      return std::nullopt;
    }
    if (!node.is_object()) return std::nullopt;
    for (const auto& [key, value] : node.items()) {
      const std::string child = path + "." + key;
      // The key is judged before its value. When the key is exempt or downgraded, the value is
      // still walked under the same path.
      if (auto found = check_key(key, value, child)) return found;
      if (auto found = walk(value, child, depth + 1)) return found;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> walk_string(const std::string& text, const std::string& path) const {
    // Turning content scanning off silences only the text rules; key names and the depth limit
    // still apply.
    if (!scan_.scan_content) return std::nullopt;
    const auto skip = resolve_skip_rules(scan_.policy, scan_.tool, path);
    for (TaintRuleId rule : types::detect_outbound_text_violation_rules_with_skip(text, sink_, skip)) {
      // A downgraded rule does not end the loop, since a later rule found in the same text may
      // still block. The message names the path and never the value.
      if (apply_rule_set_action(scan_.policy, scan_.tool, rule, path, scan_.rule_sets)) {
        return "taint violation: sensitive value in MCP argument '" + path + "' (blocked by sink '" + sink_.name + "')";
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> check_key(const std::string& key, const Json& value, const std::string& path) const {
    const std::string lowered = core::ascii_lower(key);
    if (std::ranges::find(kSensitiveKeyNames, lowered) == std::end(kSensitiveKeyNames)) return std::nullopt;
    if (resolve_skip_rules(scan_.policy, scan_.tool, path).contains(TaintRuleId::SensitiveKeyName)) return std::nullopt;
    // Only a string with something other than white space counts as a credential here, so
    // "password": "  " passes. An object or array under such a key is judged by the walk over its
    // own members.
    if (!value.is_string() || core::trim_white_space(value.get_ref<const std::string&>()).empty()) return std::nullopt;
    if (!apply_rule_set_action(scan_.policy, scan_.tool, TaintRuleId::SensitiveKeyName, path, scan_.rule_sets)) {
      return std::nullopt;
    }
    return "taint violation: sensitive MCP argument key at '" + path + "' (blocked by sink '" + sink_.name + "')";
  }

  // Held by reference, so the TaintScan must outlive the Walker.
  const TaintScan& scan_;
  const types::TaintSink sink_ = types::TaintSink::mcp_tool_call();
};

}  // namespace

std::vector<std::string> split_jsonpath(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Starting at 1 keeps a leading dot in the first segment. "$.a.b" gives "$", "a", "b", and "a."
  // gives "a" and an empty last segment.
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '.') continue;
    out.emplace_back(path.substr(start, i - start));
    start = i + 1;
  }
  out.emplace_back(path.substr(std::min(start, path.size())));
  return out;
}

// The exemptions of all matching patterns are added together, so a broad pattern and a narrow one
// can each contribute rules.
std::set<TaintRuleId> resolve_skip_rules(const types::McpTaintPolicy* policy, std::string_view tool,
                                         std::string_view path) {
  std::set<TaintRuleId> out;
  const types::McpTaintToolPolicy* entry = tool_policy(policy, tool);
  if (entry == nullptr) return out;
  for (const auto& [pattern, exemptions] : entry->paths) {
    if (pattern_matches(pattern, path)) out.insert(exemptions.skip_rules.begin(), exemptions.skip_rules.end());
  }
  return out;
}

bool apply_rule_set_action(const types::McpTaintPolicy* policy, std::string_view tool, TaintRuleId rule,
                           std::string_view path, std::span<const types::NamedTaintRuleSet> rule_sets) {
  const types::McpTaintToolPolicy* entry = tool_policy(policy, tool);
  // Without rule sets to consult a fired rule blocks; downgrading needs an explicit entry.
  if (entry == nullptr || rule_sets.empty() || entry->rule_sets.empty()) return true;
  const types::NamedTaintRuleSet* chosen = nullptr;
  for (const std::string& name : entry->rule_sets) {
    const auto set = std::ranges::find_if(rule_sets, [&](const auto& s) { return s.name == name; });
    if (set == rule_sets.end()) {
      // An unknown name is skipped, so it can neither block nor downgrade, and the remaining sets
      // still count.
      warn_unknown_rule_set(name, tool);
      continue;
    }
    if (std::ranges::find(set->rules, rule) == set->rules.end()) continue;
    // Actions are compared by their enum values, so reordering that enum would change which set
    // wins. On equal actions the set the tool names first is kept, and its name is the one logged.
    if (chosen == nullptr || set->action > chosen->action) chosen = &*set;
  }
  if (chosen == nullptr || chosen->action == types::McpTaintRuleSetAction::Block) return true;
  // The rule's enum value is the index into the table, so a new rule needs its name at the same
  // position there.
  const std::string_view rule_name = kRuleLogNames[static_cast<std::size_t>(rule)];
  const bool warn = chosen->action == types::McpTaintRuleSetAction::Warn;
  core::log::event(warn ? Level::Warn : Level::Info,
                   warn ? "MCP taint rule fired but downgraded by rule_set (action=warn)"
                        : "MCP taint rule fired and audited by rule_set (action=log)",
                   {{"rule", rule_name}, {"rule_set", chosen->name}, {"tool", tool}, {"path", path}});
  return false;
}

// A "skip" default returns before the Walker exists, so it waives the key check and the depth
// limit as well as the text rules.
std::optional<std::string> scan_mcp_arguments_for_taint(const Json& arguments, const TaintScan& scan) {
  if (const types::McpTaintToolPolicy* entry = tool_policy(scan.policy, scan.tool);
      entry != nullptr && entry->default_action == types::McpTaintToolAction::Skip) {
    core::log::event(Level::Debug, "MCP taint scanning bypassed: tool policy default=skip", {{"tool", scan.tool}});
    return std::nullopt;
  }
  return Walker(scan).walk(arguments, "$", 0);
}

}  // namespace corvexa::runtime::mcp
