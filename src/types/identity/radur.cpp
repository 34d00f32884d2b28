/*
 * Gives enumeration values their display text and decides which tools a permission mode lets
 * through. The `display_name` overloads share one table lookup, `entry`, and `filter_tools` in the
 * header asks `mode_allows_tool` about each tool.
 */
#include "types/identity/radur.h"

#include <algorithm>

namespace corvexa::types {
namespace {

// Found by position: reordering the enumeration without this table would show wrong names.
constexpr std::array<std::string_view, 5> kStateDisplayNames{"Created", "Running", "Suspended", "Terminated",
                                                             "Crashed"};
constexpr std::array<std::string_view, 2> kSessionModeDebugNames{"Persistent", "New"};
constexpr std::array<std::string_view, 5> kHookEventDebugNames{"BeforeToolCall", "AfterToolCall",
                                                               "TransformToolResult", "BeforePromptBuild",
                                                               "RadurLoopEnd"};

// The entry of `table` for an enumeration value (positions follow the
// declaration order).
template <class E, std::size_t N>
std::string_view entry(const std::array<std::string_view, N>& table, E value) {
  const auto index = static_cast<std::size_t>(value);
  // A value cast from an out-of-range number, such as 5 in a table of five, gives an empty text
  // instead of reading past the end.
  return index < N ? table[index] : std::string_view();
}

}  // namespace

std::string_view display_name(RadurState state) { return entry(kStateDisplayNames, state); }

std::string_view display_name(SessionMode mode) { return entry(kSessionModeDebugNames, mode); }

std::string_view display_name(HookEvent event) { return entry(kHookEventDebugNames, event); }

bool mode_allows_tool(RadurMode mode, std::string_view tool_name) {
  switch (mode) {
    case RadurMode::Observe:
      return false;
    case RadurMode::Assist:
      return std::ranges::find(kAssistModeTools, tool_name) != kAssistModeTools.end();
    case RadurMode::Full:
      return true;
  }
  // Reached only by a value outside the enumeration, which is refused every tool.
  return false;
}

}  // namespace corvexa::types
