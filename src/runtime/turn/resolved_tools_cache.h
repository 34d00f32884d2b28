#pragma once

// The tool definitions a turn offers the model, resolved once per turn and
// handed to every iteration as one shared list; resolved again only when
// lazy loading is on and the turn has loaded more tools since. One cache
// belongs to one turn and its thread.

#include <cstddef>
#include <span>
#include <vector>

#include "llm/shared_list.h"
#include "types/manifest/radur_manifest.h"
#include "types/tool/tool.h"

namespace corvexa::runtime::turn {

// Lazy mode trims a request only for an agent holding more tools than this.
inline constexpr std::size_t kLazyToolThreshold = 30;

// The definitions one request declares. Lazy mode applies when `lazy` is
// set, `definitions` holds more than kLazyToolThreshold tools and one of them
// is "tool_load": then only the native core tools among `definitions` (in
// their order), followed by each `loaded` definition whose name is not yet
// among them. Otherwise a copy of `definitions` as given; the loaded tools
// are then declared already.
llm::SharedList<types::ToolDefinition> resolve_request_tools(std::span<const types::ToolDefinition> definitions,
                                                             std::span<const types::ToolDefinition> loaded,
                                                             bool lazy);

// The manifest metadata "lazy_tools" as a JSON boolean; true when it is
// missing or of another type.
bool lazy_tools_enabled(const types::RadurManifest& manifest);

class ResolvedToolsCache {
 public:
  ResolvedToolsCache(std::span<const types::ToolDefinition> definitions,
                     std::span<const types::ToolDefinition> loaded, bool lazy);

  // The current list, shared: the stored one unless lazy loading is on and
  // the number of loaded tools changed, in which case it is resolved anew.
  llm::SharedList<types::ToolDefinition> get(std::span<const types::ToolDefinition> definitions,
                                             std::span<const types::ToolDefinition> loaded);

 private:
  llm::SharedList<types::ToolDefinition> tools_;
  std::size_t loaded_count_ = 0;  // the key the list was resolved for
  bool lazy_ = true;
};

// The tools one turn offers: the agent's definitions, borrowed for the turn,
// and those the turn loaded on demand, resolved through one cache.
class OfferedTools {
 public:
  // `available` must outlive this object.
  OfferedTools(const std::vector<types::ToolDefinition>& available, bool lazy);

  // The list of the next request, shared with the cache.
  llm::SharedList<types::ToolDefinition> get() const { return cache_.get(*available_, loaded_); }
  // Adds a tool the turn loaded; a name already loaded is kept as it was.
  void load(const types::ToolDefinition& tool);

 private:
  const std::vector<types::ToolDefinition>* available_;
  std::vector<types::ToolDefinition> loaded_;
  // Resolving is caching: a const reader may refresh it.
  mutable ResolvedToolsCache cache_;
};

}  // namespace corvexa::runtime::turn
