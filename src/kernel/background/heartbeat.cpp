#include "kernel/background/heartbeat.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"

namespace corvexa::kernel {

using core::log::Level;

namespace {

// The platform id bound on `channel` of the first user whose role is "owner".
const std::string* owner_binding(const types::KernelConfig& config, std::string_view channel) {
  for (const auto& user : config.users) {
    if (user.role != "owner") continue;
    const auto found = user.channel_bindings.find(std::string(channel));
    return found == user.channel_bindings.end() ? nullptr : &found->second;
  }
  return nullptr;
}

}  // namespace

std::vector<HeartbeatStatus> check_agents(const RadurRegistry& registry, std::uint64_t default_timeout_secs,
                                          core::Timestamp now) {
  std::vector<HeartbeatStatus> statuses;
  for (const auto& entry : registry.list()) {
    if (entry->state != types::RadurState::Running) continue;
    if (std::holds_alternative<types::ScheduleMode::Reactive>(entry->manifest.schedule.value)) continue;
    const std::int64_t inactive =
        std::chrono::duration_cast<std::chrono::seconds>(now - entry->last_active).count();
    const std::uint64_t timeout = std::min<std::uint64_t>(
        types::unresponsive_threshold_secs(entry->manifest.autonomous, default_timeout_secs),
        std::numeric_limits<std::int64_t>::max());
    if (!entry->has_processed_message) {
      core::log::event(Level::Debug, "Skipping idle agent — never received a message",
                       {{"radur", entry->name}, {"inactive_secs", inactive}});
      continue;
    }
    const bool unresponsive = inactive > static_cast<std::int64_t>(timeout);
    core::log::event(Level::Debug, "Heartbeat check",
                     {{"radur", entry->name},
                      {"inactive_secs", inactive},
                      {"timeout_secs", timeout},
                      {"unresponsive", unresponsive}});
    statuses.push_back(HeartbeatStatus{entry->id, entry->name, inactive, unresponsive});
  }
  return statuses;
}

std::string heartbeat_alert_text(std::string_view name, std::int64_t inactive_secs) {
  return fmt::format("Radur \"{}\" is unresponsive (inactive for {}s)", name, inactive_secs);
}

std::optional<types::AlertTarget> heartbeat_alert_target(const RadurRegistry& registry,
                                                         const types::KernelConfig& config,
                                                         const types::RadurId& id) {
  const auto entry = registry.get(id);
  if (!entry || !entry->manifest.autonomous || !entry->manifest.autonomous->heartbeat_channel) return std::nullopt;
  const std::string_view setting = core::trim_white_space(*entry->manifest.autonomous->heartbeat_channel);
  if (setting.empty()) return std::nullopt;
  auto target = types::parse_alert_target(setting);
  if (!target) {
    core::log::event(Level::Warn,
                     "autonomous.heartbeat_channel names no channel — falling back to [notification] routing for "
                     "this alert",
                     {{"radur", entry->name}, {"heartbeat_channel", setting}});
    return std::nullopt;
  }
  if (target->recipient) return target;
  if (const std::string* bound = owner_binding(config, target->channel); bound != nullptr) {
    const std::string_view recipient = core::trim_white_space(*bound);
    if (!recipient.empty()) return types::AlertTarget{target->channel, std::string(recipient)};
  }
  core::log::event(Level::Warn,
                   "autonomous.heartbeat_channel names a channel with no recipient, and no [[users]] entry with role "
                   "= \"owner\" binds that channel — write it as \"<channel>:<recipient>\" or add the owner binding; "
                   "falling back to [notification] routing for this alert",
                   {{"radur", entry->name}, {"channel", target->channel}});
  return std::nullopt;
}

void HeartbeatMonitor::tick(const RadurRegistry& registry, const types::KernelConfig& config, core::Timestamp now) {
  for (const HeartbeatStatus& status : check_agents(registry, default_timeout_secs_, now)) {
    if (const auto entry = registry.get(status.id); entry && types::in_quiet_hours(entry->manifest.autonomous, now)) {
      continue;
    }
    const std::string key = status.id.to_string();
    if (!status.unresponsive) {
      if (unresponsive_.erase(key) > 0) {
        core::log::event(Level::Info, "Radur recovered from unresponsive state", {{"radur", status.name}});
      }
      continue;
    }
    if (!unresponsive_.insert(key).second) continue;  // one alert per episode
    core::log::event(Level::Warn, "Radur is unresponsive",
                     {{"radur", status.name}, {"inactive_secs", status.inactive_secs}});
    const auto target = heartbeat_alert_target(registry, config, status.id);
    core::log::event(Level::Info, heartbeat_alert_text(status.name, status.inactive_secs),
                     {{"radur_id", key},
                      {"event_type", "health_check_failed"},
                      {"channel", target ? target->channel : std::string()},
                      {"recipient", target && target->recipient ? *target->recipient : std::string()}});
  }
}

}  // namespace corvexa::kernel
