#pragma once

// The `[notification]` section of config.toml: the chat destinations the
// kernel pushes short texts to about agent events. Two section-wide lists
// (approval requests, alerts) and an ordered list of per-agent rules that
// send chosen event types of chosen agents elsewhere. Nothing is validated
// when the section loads: a pattern, an event name or a target that names
// nothing simply never matches.
//
// Plain values: the configuration snapshot holds the section; readers take
// it from the snapshot current when they notify and keep no copy.

#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "types/policy/approval_policy.h"

namespace corvexa::types {

// Sends the listed event types of the agents `radur_pattern` matches (by
// id text, or by name while the agent is registered) to `channels`.
struct RadurNotificationRule {
  std::string radur_pattern;
  std::vector<NotificationTarget> channels;
  std::vector<std::string> events;  // compared byte for byte

  friend bool operator==(const RadurNotificationRule&, const RadurNotificationRule&) = default;
};

constexpr auto serde_describe(serde::Tag<RadurNotificationRule>) {
  using serde::field;
  using R = RadurNotificationRule;
  return serde::record<R>(
             "RadurNotificationRule",
             field("radur_pattern", &R::radur_pattern)
                 .describe("Glob pattern matching agent names (e.g. \"social-*\", \"*\").\n\nMatched against the "
                           "agent's name and, for the benefit of a rule written against a specific registered "
                           "agent, against its id as well — the notification path identifies agents by id, and a "
                           "name is only available while the agent is registered."),
             field("channels", &R::channels).describe("Channels to notify for matching agents."),
             field("events", &R::events)
                 .describe("Event types to notify for (e.g. \"approval_requested\", \"task_completed\", "
                           "\"task_failed\")."))
      .surplus_fewer_in_array()
      .exact_length_in_array()
      .describe("Per-agent notification routing rule.");
}

// The `[notification]` section; all three lists default to empty.
struct NotificationConfig {
  std::vector<NotificationTarget> approval_channels;
  std::vector<NotificationTarget> alert_channels;
  std::vector<RadurNotificationRule> radur_rules;

  friend bool operator==(const NotificationConfig&, const NotificationConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<NotificationConfig>) {
  using serde::field;
  using R = NotificationConfig;
  return serde::record<R>(
             "NotificationConfig",
             field("approval_channels", &R::approval_channels).describe("Channels to notify when an approval is requested."),
             field("alert_channels", &R::alert_channels).describe("Channels to notify for task completion/failure alerts."),
             field("radur_rules", &R::radur_rules).describe("Per-agent notification overrides."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Notification engine configuration.");
}

}  // namespace corvexa::types
