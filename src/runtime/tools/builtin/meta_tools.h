#pragma once

// The tools that act on the call itself rather than on the workspace:
// "tool_load" hands the agent loop one tool's full definition so that later
// requests declare it, "tool_search" finds tools by keyword in the tool set
// of the turn, and "notify_owner" attaches a private notice for the agent's
// owner to its result. The dispatch answers them before it touches the
// input. Stateless; any thread may call them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::tools::builtin {

inline constexpr std::size_t kToolSearchDefaultLimit = 10;
inline constexpr std::size_t kToolSearchMaxLimit = 50;
// Characters of the owner notice's reason and summary kept after sanitising.
inline constexpr std::size_t kOwnerNoticeMaxChars = 4096;

// The definition named by "name" (trimmed; ASCII case ignored) from `tools`,
// or the built-in catalogue without a list, rendered with its schema; the
// result's loaded_tool carries it. The tool-use id is left empty.
types::ToolResult tool_meta_load(const Json& input, const std::optional<std::vector<types::ToolDefinition>>& tools);

// The tools matching the words of "query" (name 3, summary 2, description 1
// point per word), best first, at most "limit" of them. The tool-use id is
// left empty.
types::ToolResult tool_meta_search(const Json& input, const std::optional<std::vector<types::ToolDefinition>>& tools);

// The owner notice "[NOTIFY] reason: summary" with both texts sanitised
// (trimmed, control characters dropped, cut to kOwnerNoticeMaxChars); an
// error result when either is empty. The texts are never logged.
types::ToolResult tool_notify_owner(const std::string& tool_use_id, const Json& input);

}  // namespace corvexa::runtime::tools::builtin
