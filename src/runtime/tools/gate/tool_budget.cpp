#include "runtime/tools/gate/tool_budget.h"

#include <algorithm>

#include "core/log.h"
#include "core/utf8.h"
#include "runtime/tools/workspace/artifact_store.h"

namespace corvexa::runtime::tools::gate {

using core::log::Level;

std::string inline_truncate(std::string_view text, std::uint64_t limit) {
  std::string_view kept = text;
  if (text.size() > limit) kept = text.substr(0, core::utf8_floor_boundary(text, static_cast<std::size_t>(limit)));
  std::string out(kept);
  out += kInlineTruncationMarker;
  return out;
}

BudgetedContent ToolBudgetEnforcer::maybe_persist_result(std::string content, std::string_view tool_use_id,
                                                         std::string_view tool_name) const {
  if (content.size() <= limits_.spill_threshold_bytes || tool_name == kReadArtifactTool) return {std::move(content)};
  if (auto stub = workspace::maybe_spill(tool_use_id, content, limits_.spill_threshold_bytes, limits_.max_artifact_bytes, dir_)) {
    core::log::event(Level::Debug, "tool_budget: spilled oversized result to artifact store (Layer 2)",
                     {{"tool_use_id", tool_use_id}, {"bytes", content.size()}});
    return {std::move(*stub), true};
  }
  core::log::event(Level::Warn, "tool_budget: artifact spill failed at Layer 2, falling back to inline truncation",
                   {{"tool_use_id", tool_use_id}, {"bytes", content.size()}});
  return {inline_truncate(content, limits_.spill_threshold_bytes)};
}

void ToolBudgetEnforcer::enforce_turn_budget(std::vector<ToolResultEntry>& entries) const {
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.content.size();
  if (total <= limits_.max_bytes_per_turn) return;
  core::log::event(Level::Debug, "tool_budget: per-turn budget exceeded, spilling largest results (Layer 3)",
                   {{"total_bytes", total}, {"budget", limits_.max_bytes_per_turn}});
  struct Candidate {
    std::size_t index;
    std::size_t length;
    bool read_artifact;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].spilled) continue;
    candidates.push_back({i, entries[i].content.size(), entries[i].tool_name == kReadArtifactTool});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.read_artifact != b.read_artifact) return !a.read_artifact;
    return a.length > b.length;
  });
  for (const Candidate& c : candidates) {
    if (total <= limits_.max_bytes_per_turn) break;
    ToolResultEntry& entry = entries[c.index];
    const std::size_t old_length = entry.content.size();
    if (auto stub = workspace::maybe_spill(entry.tool_use_id, entry.content, 1, limits_.max_artifact_bytes, dir_)) {
      core::log::event(Level::Debug, "tool_budget: spilled result for turn budget (Layer 3)",
                       {{"tool_use_id", entry.tool_use_id}, {"bytes", old_length}});
      entry.content = std::move(*stub);
      entry.spilled = true;
    } else {
      core::log::event(Level::Warn, "tool_budget: artifact spill failed at Layer 3, truncating inline",
                       {{"tool_use_id", entry.tool_use_id}, {"bytes", old_length}});
      entry.content = inline_truncate(entry.content, limits_.spill_threshold_bytes);
    }
    total = total - old_length + entry.content.size();
  }
}

}  // namespace corvexa::runtime::tools::gate
