#pragma once

#include <cstdint>
#include <optional>

#include "core/serde/describe.h"

namespace corvexa::types {

// The enumerations of an agent's skill workshop. They live in a namespace of
// their own: this ApprovalPolicy has nothing to do with the tool-approval
// policy of the same name.
namespace skill_workshop {

// What becomes of a candidate that passes review.
enum class ApprovalPolicy : std::uint8_t {
  Pending,  // written to the agent's pending store to wait for an operator
  Auto,     // written there and promoted at once; stays pending if that fails
};

constexpr auto serde_describe(serde::Tag<ApprovalPolicy>) {
  using P = ApprovalPolicy;
  return serde::enumeration<P>("ApprovalPolicy", {{P::Pending, "pending"}, {P::Auto, "auto"}});
}

// How a finding of the heuristic scan is judged before it becomes a candidate.
enum class ReviewMode : std::uint8_t {
  Heuristic,     // the heuristic verdict alone
  ThresholdLlm,  // also reviewed by a model; the heuristic verdict stands when that fails
  None,          // dropped: nothing is stored
};

// Written "heuristic", "threshold_llm", "none"; "threshold-llm", "both" and
// "Both" also read as ThresholdLlm. An unknown name lists the six spellings in
// this order.
constexpr auto serde_describe(serde::Tag<ReviewMode>) {
  using R = ReviewMode;
  return serde::enumeration<R>("ReviewMode",
                               {{R::Heuristic, "heuristic"}, {R::ThresholdLlm, "threshold_llm"}, {R::None, "none"}})
      .accepting({{R::Heuristic, "heuristic"},
                  {R::ThresholdLlm, "Both"},
                  {R::ThresholdLlm, "both"},
                  {R::ThresholdLlm, "threshold-llm"},
                  {R::ThresholdLlm, "threshold_llm"},
                  {R::None, "none"}});
}

// How freely the background skill review may change the agent's skills.
enum class EvolutionMode : std::uint8_t {
  Free,
  Controlled,  // a reviewer's patch touches only a skill's prompt context
};

constexpr auto serde_describe(serde::Tag<EvolutionMode>) {
  using E = EvolutionMode;
  return serde::enumeration<E>("EvolutionMode", {{E::Free, "free"}, {E::Controlled, "controlled"}});
}

}  // namespace skill_workshop

// An agent's skill workshop settings (the manifest key `skill_workshop`,
// always present): whether candidate skills are captured after its turns, how
// they are reviewed and kept, and how its skills may evolve. The defaults leave
// the workshop off. A plain value.
struct SkillWorkshopConfig {
  bool enabled = false;
  // Capture runs at the end of a turn only when this and `enabled` are true
  // and `max_pending` is not 0.
  bool auto_capture = true;
  skill_workshop::ApprovalPolicy approval_policy = skill_workshop::ApprovalPolicy::Pending;
  skill_workshop::ReviewMode review_mode = skill_workshop::ReviewMode::Heuristic;
  // The most pending candidates kept; the oldest is evicted beyond it.
  std::uint32_t max_pending = 20;
  // Pending candidates older than this many days are removed before a new one
  // is stored; unset or 0: no ageing.
  std::optional<std::uint32_t> max_pending_age_days;
  skill_workshop::EvolutionMode evolution_mode = skill_workshop::EvolutionMode::Free;

  friend bool operator==(const SkillWorkshopConfig&, const SkillWorkshopConfig&) = default;
};

// Every key always written but "max_pending_age_days", written only when set.
constexpr auto serde_describe(serde::Tag<SkillWorkshopConfig>) {
  using serde::field;
  using S = SkillWorkshopConfig;
  return serde::record<S>("SkillWorkshopConfig", field("enabled", &S::enabled),
                          field("auto_capture", &S::auto_capture), field("approval_policy", &S::approval_policy),
                          field("review_mode", &S::review_mode), field("max_pending", &S::max_pending),
                          field("max_pending_age_days", &S::max_pending_age_days).omit_if_none(),
                          field("evolution_mode", &S::evolution_mode))
      .defaults_from_record();
}

}  // namespace corvexa::types
