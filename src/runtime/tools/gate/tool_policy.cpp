/*
 * Decides tool access by first collecting the names a tool answers to, then scanning the rule
 * lists against them. resolve_tool_access builds that membership list once and hands it to each
 * scan, so "@group" rules need no second look at the group patterns. Both the group lookup and the
 * rule match rest on glob_match, which means a wildcard reads the same in a group and in a rule.
 */
#include "runtime/tools/gate/tool_policy.h"

#include <algorithm>
#include <vector>

namespace corvexa::runtime::tools::gate {
namespace {

using types::PolicyEffect;
using types::ToolPolicyRule;

// Scans in list order, so the denial reports the earliest matching deny rule even when later ones
// match too.
std::optional<ToolDenial> first_deny(std::span<const ToolPolicyRule> rules, std::string_view source,
                                     std::string_view tool_name, std::span<const std::string> memberships) {
  for (const ToolPolicyRule& rule : rules) {
    if (rule.effect == PolicyEffect::Deny && matches_pattern(rule.pattern, tool_name, memberships)) {
      return ToolDenial{rule.pattern, std::string(source)};
    }
  }
  return std::nullopt;
}

bool allows(std::span<const ToolPolicyRule> rules, std::string_view tool_name, std::span<const std::string> memberships) {
  return std::any_of(rules.begin(), rules.end(), [&](const ToolPolicyRule& rule) {
    return rule.effect == PolicyEffect::Allow && matches_pattern(rule.pattern, tool_name, memberships);
  });
}

// Looks only at the effect, not at the pattern: an allow rule for some other tool is enough to
// switch the caller to explicit allowing.
bool has_allow(std::span<const ToolPolicyRule> rules) {
  return std::any_of(rules.begin(), rules.end(), [](const ToolPolicyRule& r) { return r.effect == PolicyEffect::Allow; });
}

}  // namespace

std::optional<ToolDenial> resolve_tool_access(std::string_view tool_name, const types::ToolPolicy& rules) {
  std::vector<std::string> memberships{std::string(tool_name)};
  for (const types::ToolGroup& group : rules.groups) {
    for (const std::string& pattern : group.tools) {
      // A group with two matching patterns is pushed twice, which is harmless because the list is
      // only searched for presence.
      if (glob_match(pattern, tool_name)) memberships.push_back("@" + group.name);
    }
  }
  // Both deny scans must come before the allow checks, or an allow rule could override a deny. The
  // order of the two decides which source is reported when both match.
  if (auto denied = first_deny(rules.radur_rules, "radur", tool_name, memberships)) return denied;
  if (auto denied = first_deny(rules.global_rules, "global", tool_name, memberships)) return denied;
  if (!has_allow(rules.radur_rules) && !has_allow(rules.global_rules)) return std::nullopt;
  if (allows(rules.radur_rules, tool_name, memberships) || allows(rules.global_rules, tool_name, memberships)) {
    return std::nullopt;
  }
  return ToolDenial{std::string(kImplicitDenyPattern), "implicit_deny"};
}

bool matches_pattern(std::string_view pattern, std::string_view tool_name, std::span<const std::string> memberships) {
  if (glob_match(pattern, tool_name)) return true;
  // Group names are compared whole, so "@web*" does not reach a group called "web_tools" through
  // its membership.
  return pattern.starts_with('@') && std::find(memberships.begin(), memberships.end(), pattern) != memberships.end();
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern == "*") return true;
  if (pattern.find('*') == std::string_view::npos) return pattern == text;
  // Splits at each star, keeping empty pieces: "a*b*" gives "a", "b" and "".
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t star = pattern.find('*', start);
    parts.push_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (parts.size() == 2) {
    // The length test stops prefix and suffix from sharing bytes: "ab*ba" needs four, so "aba"
    // fails.
    return text.size() >= parts[0].size() + parts[1].size() && text.starts_with(parts[0]) && text.ends_with(parts[1]);
  }
  std::size_t pos = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // An empty piece comes from a leading, trailing or doubled star and constrains nothing.
    if (part.empty()) continue;
    if (i == 0) {
      if (!text.starts_with(part)) return false;
      pos = part.size();
    } else if (i == parts.size() - 1) {
      // The suffix must start at or after pos. For "a*b*c" on "aXbYc", pos is 3 after "b" and the
      // suffix starts at 4, so it matches.
      if (!text.ends_with(part) || text.size() - part.size() < pos) return false;
    } else {
      // Taking the leftmost occurrence is enough, since it leaves the most text for the pieces
      // that follow.
      const std::size_t found = text.find(part, pos);
      if (found == std::string_view::npos) return false;
      pos = found + part.size();
    }
  }
  return true;
}

}  // namespace corvexa::runtime::tools::gate
