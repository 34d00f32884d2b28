/*
 * Repairs a lane block in place, touching only values that are zero, so a second run changes
 * nothing more.
 */
#include "types/config/sections/queue.h"

namespace corvexa::types {

void QueueConcurrencyConfig::clamp_bounds() {
  for (std::size_t* lane : {&main_lane, &cron_lane, &subagent_lane, &trigger_lane, &default_per_radur}) {
    if (*lane == 0) *lane = 1;
  }
  if (trigger_fire_timeout_secs == 0) trigger_fire_timeout_secs = kDefaultTriggerFireTimeoutSecs;
}

}  // namespace corvexa::types
