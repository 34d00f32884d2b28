#pragma once

// The size budget of tool results before they reach the model. Per result
// (maybe_persist_result): a result above the spill threshold is stored as an
// artifact and replaced by a stub naming it. Per tool-use turn
// (enforce_turn_budget): while the turn's results together exceed the
// per-turn budget, the largest are spilled. A spill that cannot be written
// cuts the result inline with a marker line instead.
//
// Whether a result was already spilled is carried as a flag beside its
// content, never read back from the text: a tool whose output merely looks
// like a stub is still subject to the budget.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/turn/loop_types.h"

namespace corvexa::runtime::tools::gate {

inline constexpr std::string_view kReadArtifactTool = "read_artifact";
inline constexpr std::string_view kInlineTruncationMarker = "\n[Truncated: could not save full output]";

// A result's text after the per-result layer.
struct BudgetedContent {
  std::string content;
  bool spilled = false;  // content is the stub of a stored artifact
};

// One tool result as the per-turn layer sees it.
struct ToolResultEntry {
  std::string tool_use_id;
  std::string tool_name;
  std::string content;
  bool spilled = false;
};

// Built afresh for each use; holds no state beyond its settings.
class ToolBudgetEnforcer {
 public:
  ToolBudgetEnforcer(std::filesystem::path artifact_dir, const turn::ToolResultLimits& limits)
      : dir_(std::move(artifact_dir)), limits_(limits) {}

  BudgetedContent maybe_persist_result(std::string content, std::string_view tool_use_id,
                                       std::string_view tool_name) const;
  // Changes contents (and spilled flags) in place.
  void enforce_turn_budget(std::vector<ToolResultEntry>& entries) const;

 private:
  std::filesystem::path dir_;
  turn::ToolResultLimits limits_;
};

// The longest prefix of at most `limit` bytes ending on a character boundary,
// followed by kInlineTruncationMarker (appended even to a short text).
std::string inline_truncate(std::string_view text, std::uint64_t limit);

}  // namespace corvexa::runtime::tools::gate
