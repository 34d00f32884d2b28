/*
 * Decides who hears of an event and words the text they receive. resolve_notification_targets
 * gathers channels through rule_applies and turns to the explicit target, then to default_targets,
 * only while it still has nothing. The functions read just their arguments and keep no state, so
 * they need no lock as long as the configuration passed in does not change. unknown_rule_events
 * serves a check of the configuration and plays no part in routing.
 */
#include "kernel/notify/notification_routing.h"

#include <algorithm>

#include <fmt/format.h>

#include "types/identity/capability.h"

namespace corvexa::kernel::notify {

namespace {

bool rule_applies(const types::RadurNotificationRule& rule, std::string_view radur_id,
                  const std::optional<std::string>& radur_name, std::string_view event_type) {
  // The event list is tested first, and a rule with an empty list applies to nothing; it is not a
  // wildcard.
  if (std::find(rule.events.begin(), rule.events.end(), event_type) == rule.events.end()) return false;
  if (types::glob_matches(rule.radur_pattern, radur_id)) return true;
  // The id did not match, so the name gets its chance: a pattern such as "build*" can catch an
  // agent by name whatever its id looks like.
  return radur_name && types::glob_matches(rule.radur_pattern, *radur_name);
}

// The section-wide list an event type falls back to; null for a type that
// has none.
const std::vector<types::NotificationTarget>* default_targets(const types::NotificationConfig& config,
                                                              std::string_view event_type) {
  static constexpr std::array<std::string_view, 6> kAlertEvents = {kTaskCompleted, kTaskFailed, kToolFailure,
                                                                    kMaxIterations, kModelMigrated, kHealthCheckFailed};
  if (event_type == kApprovalRequested) return &config.approval_channels;
  if (std::find(kAlertEvents.begin(), kAlertEvents.end(), event_type) != kAlertEvents.end()) {
    return &config.alert_channels;
  }
  // "content_filtered" ends here although it is a known type: it is heard only through a rule or
  // an explicit target.
  return nullptr;
}

}  // namespace

std::vector<types::NotificationTarget> resolve_notification_targets(
    const types::NotificationConfig& config, std::string_view radur_id, const std::optional<std::string>& radur_name,
    std::string_view event_type, const std::optional<types::NotificationTarget>& explicit_target) {
  std::vector<types::NotificationTarget> targets;
  for (const auto& rule : config.radur_rules) {
    if (rule_applies(rule, radur_id, radur_name, event_type)) {
      targets.insert(targets.end(), rule.channels.begin(), rule.channels.end());
    }
  }
  // Tests the channels gathered, not the rules matched: a matching rule with no channels does not
  // silence the event, which moves on to the fallbacks.
  if (!targets.empty()) return targets;
  if (explicit_target) return {*explicit_target};
  // The pointer leads into `config`; the return copies the list, so the result outlives the
  // configuration.
  if (const auto* defaults = default_targets(config, event_type)) return *defaults;
  return {};
}

std::string notification_text(std::string_view message, const std::optional<types::SessionId>& session) {
  if (!session) return std::string(message);
  return fmt::format("{} [session={}]", message, session->to_string());
}

std::vector<std::pair<std::size_t, std::string>> unknown_rule_events(const types::NotificationConfig& config) {
  std::vector<std::pair<std::size_t, std::string>> unknown;
  for (std::size_t i = 0; i < config.radur_rules.size(); ++i) {
    // Each mention gives its own pair: if rule 0 lists "task_failed" and "Task_Failed", the answer
    // is (0, "Task_Failed").
    for (const auto& event : config.radur_rules[i].events) {
      if (std::find(kKnownEventTypes.begin(), kKnownEventTypes.end(), event) == kKnownEventTypes.end()) {
        unknown.emplace_back(i, event);
      }
    }
  }
  return unknown;
}

std::expected<void, std::string> NoChannelSender::send(std::string_view channel, std::string_view, std::string_view,
                                                       const std::optional<std::string>&) {
  return std::unexpected(fmt::format("Channel '{}' not found. Available channels: ", channel));
}

}  // namespace corvexa::kernel::notify
