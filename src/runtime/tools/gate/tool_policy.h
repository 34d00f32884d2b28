#pragma once

// Whether the tool-access rules let an agent use one tool: deny rules of the
// agent, then global deny rules, win first; once any allow rule exists at
// either level a tool must be allowed explicitly. Rules match tool names by
// "*" wildcards or name a group ("@name") whose patterns match the tool.
// Pure functions, safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "types/policy/tool_policy.h"

namespace corvexa::runtime::tools::gate {

inline constexpr std::string_view kImplicitDenyPattern = "(not in any allow list)";

// Why a tool was refused: the matching deny rule's pattern, or the implicit
// pattern; the source "radur", "global" or "implicit_deny".
struct ToolDenial {
  std::string pattern;
  std::string source;
  friend bool operator==(const ToolDenial&, const ToolDenial&) = default;
};

// None when the tool is allowed.
std::optional<ToolDenial> resolve_tool_access(std::string_view tool_name, const types::ToolPolicy& rules);

// A rule pattern against a tool: as a wildcard against the name, or as
// "@group" equal to one of the tool's membership names.
bool matches_pattern(std::string_view pattern, std::string_view tool_name, std::span<const std::string> memberships);

// "*" matches any run of bytes (the empty run too); every other byte only
// itself, case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace corvexa::runtime::tools::gate
