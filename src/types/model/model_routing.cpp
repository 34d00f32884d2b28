/*
 * Picks a model in two steps: a score becomes a tier, then the tier selects one of the configured
 * names.
 */
#include "types/model/model_routing.h"

#include "core/serde/codec.h"

namespace corvexa::types {

TaskComplexity ModelRoutingConfig::tier_for_score(std::uint64_t score) const {
  // Both bounds are exclusive: with the defaults, 100 is already Medium and 500 is Complex.
  if (score < simple_threshold) return TaskComplexity::Simple;
  if (score < complex_threshold) return TaskComplexity::Medium;
  return TaskComplexity::Complex;
}

const std::string& ModelRoutingConfig::model_for(TaskComplexity tier) const {
  switch (tier) {
    case TaskComplexity::Simple: return simple_model;
    case TaskComplexity::Medium: return medium_model;
    case TaskComplexity::Complex: return complex_model;
  }
  // Reached only by a value outside the three enumerators.
  return complex_model;
}

}  // namespace corvexa::types
