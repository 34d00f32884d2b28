/*
 * Decides whether a profile passes both the agent's name list and its cost ceiling.
 */
#include "types/model/router_override.h"

namespace corvexa::types {

bool RadurRouterOverride::permits(const ModelProfile& profile) const {
  if (!allowed_profiles.empty() && !allowed_profiles.contains(profile.name)) return false;
  return !cost_budget || profile.cost_tier <= *cost_budget;
}

}  // namespace corvexa::types
