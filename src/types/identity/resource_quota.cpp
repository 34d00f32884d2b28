/*
 * Picks the burst ratio that applies to an agent and keeps it within bounds.
 */
#include "types/identity/resource_quota.h"

#include <algorithm>
#include <cmath>

namespace corvexa::types {

float ResourceQuota::effective_burst_ratio(float global_default) const {
  // An own ratio of 0 still counts as set and is clamped to 0.01.
  const float candidate = burst_ratio ? *burst_ratio : (global_default > 0.0f ? global_default : kDefaultBurstRatio);
  if (!std::isfinite(candidate)) return kDefaultBurstRatio;
  return std::clamp(candidate, kMinBurstRatio, kMaxBurstRatio);
}

}  // namespace corvexa::types
