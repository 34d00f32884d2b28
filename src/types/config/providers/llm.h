#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/serde/describe.h"

namespace corvexa::types {

// The side tasks the system runs a model for on its own account; the keys of
// `[llm.auxiliary]`. Declaration order is the order every writer keeps.
enum class AuxTask : std::uint8_t {
  Compression,          // history compaction summaries
  Title,                // session labels
  Search,               // the reasoning component's model calls
  Vision,               // asked for by no component
  BrowserVision,        // asked for by no component
  Fold,                 // folding stale tool results
  SkillReview,          // asked for by no component
  SkillWorkshopReview,  // the skill workshop's capture of a new skill
  SessionSummary,       // the summary written when a session is saved
};

constexpr auto serde_describe(serde::Tag<AuxTask>) {
  using T = AuxTask;
  return serde::enumeration<T>("AuxTask", {{T::Compression, "compression"},
                                           {T::Title, "title"},
                                           {T::Search, "search"},
                                           {T::Vision, "vision"},
                                           {T::BrowserVision, "browser_vision"},
                                           {T::Fold, "fold"},
                                           {T::SkillReview, "skill_review"},
                                           {T::SkillWorkshopReview, "skill_workshop_review"},
                                           {T::SessionSummary, "session_summary"}});
}

// Each task's chain of "provider:model" entries, kept as written (the
// auxiliary client skips malformed ones); tasks in AuxTask order.
using AuxiliaryConfig = std::map<AuxTask, std::vector<std::string>>;

// The `[llm]` section.
struct LlmConfig {
  AuxiliaryConfig auxiliary;

  friend bool operator==(const LlmConfig&, const LlmConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<LlmConfig>) {
  using serde::field;
  return serde::record<LlmConfig>(
             "LlmConfig",
             field("auxiliary", &LlmConfig::auxiliary).describe("Per-task auxiliary fallback chains. See [`AuxiliaryConfig`]."))
      .defaults_from_record()
      .describe("Top-level `[llm]` section. Currently only carries `auxiliary` — primary driver configuration still "
                "lives in `[default_model]` / `[[fallback_providers]]` so this struct exists purely to namespace "
                "future LLM-routing knobs.");
}

}  // namespace corvexa::types
