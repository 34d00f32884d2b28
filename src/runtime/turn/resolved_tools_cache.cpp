/*
 * Builds the list of tool definitions a request declares and keeps it between requests. An agent
 * outside lazy mode gets its full list, while one in lazy mode gets the native subset plus what
 * the turn has loaded. Loading a tool only appends it to the loaded list; the next read notices
 * the changed count and resolves again.
 */
#include "runtime/turn/resolved_tools_cache.h"

#include <algorithm>
#include <vector>

#include "runtime/tools/builtin/builtin_catalog.h"

namespace corvexa::runtime::turn {

namespace {

// With the threshold at 30, a list of 30 tools is declared whole and one of 31 can be trimmed.
bool lazy_mode_applies(std::span<const types::ToolDefinition> definitions, bool lazy) {
  if (!lazy || definitions.size() <= kLazyToolThreshold) return false;
  return std::any_of(definitions.begin(), definitions.end(),
                     [](const types::ToolDefinition& t) { return t.name == "tool_load"; });
}

}  // namespace

llm::SharedList<types::ToolDefinition> resolve_request_tools(std::span<const types::ToolDefinition> definitions,
                                                             std::span<const types::ToolDefinition> loaded,
                                                             bool lazy) {
  if (!lazy_mode_applies(definitions, lazy)) {
    return std::vector<types::ToolDefinition>(definitions.begin(), definitions.end());
  }
  std::vector<types::ToolDefinition> tools = tools::builtin::select_native_tools(definitions);
  for (const auto& extra : loaded) {
    // The search covers the growing list, so a name repeated within `loaded` is also added just
    // once.
    const bool known = std::any_of(tools.begin(), tools.end(), [&](const auto& t) { return t.name == extra.name; });
    if (!known) tools.push_back(extra);
  }
  return tools;
}

bool lazy_tools_enabled(const types::RadurManifest& manifest) {
  const auto found = manifest.metadata.find("lazy_tools");
  // Only a boolean false turns lazy loading off; the string "false" is of another type and leaves
  // it on.
  if (found == manifest.metadata.end() || !found->second.is_boolean()) return true;
  return found->second.get<bool>();
}

ResolvedToolsCache::ResolvedToolsCache(std::span<const types::ToolDefinition> definitions,
                                       std::span<const types::ToolDefinition> loaded, bool lazy)
    : tools_(resolve_request_tools(definitions, loaded, lazy)), loaded_count_(loaded.size()), lazy_(lazy) {}

llm::SharedList<types::ToolDefinition> ResolvedToolsCache::get(std::span<const types::ToolDefinition> definitions,
                                                               std::span<const types::ToolDefinition> loaded) {
  // Only the count is compared, so `definitions` must stay the same between calls and `loaded` may
  // only grow. Replacing one loaded tool by another would still return the old list.
  if (!lazy_ || loaded.size() == loaded_count_) return tools_;
  tools_ = resolve_request_tools(definitions, loaded, true);
  loaded_count_ = loaded.size();
  return tools_;
}

// Relies on loaded_ being declared before cache_: members are initialised in declaration order, so
// the cache reads a vector that is already built and empty.
OfferedTools::OfferedTools(const std::vector<types::ToolDefinition>& available, bool lazy)
    : available_(&available), cache_(available, loaded_, lazy) {}

// Does not touch the cache. A new name changes the count that the next get compares, while a
// repeated name leaves both the count and the stored list as they are.
void OfferedTools::load(const types::ToolDefinition& tool) {
  const bool known = std::any_of(loaded_.begin(), loaded_.end(), [&](const auto& t) { return t.name == tool.name; });
  if (!known) loaded_.push_back(tool);
}

}  // namespace corvexa::runtime::turn
