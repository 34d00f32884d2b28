#include "types/model/router_override.h"

namespace corvexa::types {

bool RadurRouterOverride::permits(std::string_view profile_name, CostTier tier) const {
  if (!allowed_profiles.empty() && !allowed_profiles.contains(profile_name)) return false;
  return !cost_budget || tier <= *cost_budget;
}

}  // namespace corvexa::types
