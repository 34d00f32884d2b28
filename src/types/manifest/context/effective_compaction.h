#pragma once

// The compaction settings of one agent's turns: the daemon-wide section, or
// the agent's own `compaction` table merged over it.

#include <optional>

#include "types/manifest/context/compaction_overrides.h"

namespace corvexa::types {

// `global` unchanged when the manifest carries no overrides or sets none of
// them, else the overrides merged over it (CompactionOverrides::resolve).
template <CompactionSettings S>
S effective_compaction(const S& global, const std::optional<CompactionOverrides>& overrides) {
  return overrides && !overrides->is_empty() ? overrides->resolve(global) : global;
}

}  // namespace corvexa::types
