#pragma once

// The heartbeat monitor: notices running agents with a schedule of their own
// that have been silent for longer than their timeout, once per episode, and
// their recovery. The alert's delivery follows the notification routing;
// until this build has channel delivery the alert is logged only.
//
// Threading: check_agents may run on any thread; one HeartbeatMonitor is
// ticked by one task at a time.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/time.h"
#include "kernel/registry/radur_registry.h"
#include "types/config/kernel_config.h"
#include "types/identity/autonomous.h"

namespace corvexa::kernel {

struct HeartbeatStatus {
  types::RadurId id;
  std::string name;
  std::int64_t inactive_secs = 0;  // negative when last_active lies ahead of `now`
  bool unresponsive = false;

  friend bool operator==(const HeartbeatStatus&, const HeartbeatStatus&) = default;
};

// One status per running agent whose schedule is not reactive and that has
// handled a message, in registry order; unresponsive when silent strictly
// longer than its threshold (types::unresponsive_threshold_secs).
std::vector<HeartbeatStatus> check_agents(const RadurRegistry& registry, std::uint64_t default_timeout_secs,
                                          core::Timestamp now);

// The alert text: Radur "scout" is unresponsive (inactive for 95s).
std::string heartbeat_alert_text(std::string_view name, std::int64_t inactive_secs);

// Where the agent's alert goes: its `heartbeat_channel` as "channel:recipient",
// or a channel alone with the owner user's binding on it. None (after a
// warning for a setting that names no channel, or a channel nobody binds)
// sends the alert by the general notification routing.
std::optional<types::AlertTarget> heartbeat_alert_target(const RadurRegistry& registry,
                                                         const types::KernelConfig& config,
                                                         const types::RadurId& id);

class HeartbeatMonitor {
 public:
  explicit HeartbeatMonitor(std::uint64_t default_timeout_secs) : default_timeout_secs_(default_timeout_secs) {}

  // One check at `now`: a newly unresponsive agent is warned of once, a
  // recovered one logged once; an agent inside its quiet hours is left
  // alone for this tick.
  void tick(const RadurRegistry& registry, const types::KernelConfig& config, core::Timestamp now);

  bool is_unresponsive(const types::RadurId& id) const { return unresponsive_.contains(id.to_string()); }

 private:
  std::uint64_t default_timeout_secs_;
  std::set<std::string> unresponsive_;  // alerted and not recovered yet
};

}  // namespace corvexa::kernel
