#pragma once

// The `[triggers]` section (limits of the event-trigger engine) and the
// optional `[webhook_triggers]` section (the inbound hook endpoints
// "/hooks/wake" and "/hooks/radur"). Plain values.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

// The webhook token's variable when the section names none.
inline constexpr std::string_view kDefaultWebhookTokenEnv = "CORVEXA_WEBHOOK_TOKEN";

struct TriggersConfig {
  std::uint64_t cooldown_secs = 5;       // between firings; 0 stays 0
  std::size_t max_per_event = 10;        // clamped: 0 becomes 1
  std::size_t max_depth = 5;             // clamped: 0 becomes 1
  std::uint64_t max_workflow_secs = 3600;  // clamped into 10..86400

  friend bool operator==(const TriggersConfig&, const TriggersConfig&) = default;
};

struct WebhookTriggerConfig {
  bool enabled = false;
  std::string token_env = std::string(kDefaultWebhookTokenEnv);  // the variable's name, never the token
  std::size_t max_payload_bytes = 65536;
  std::uint32_t rate_limit_per_minute = 30;  // per IP

  friend bool operator==(const WebhookTriggerConfig&, const WebhookTriggerConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<TriggersConfig>) {
  using serde::field;
  using R = TriggersConfig;
  return serde::record<R>("TriggersConfig", field("cooldown_secs", &R::cooldown_secs),
                          field("max_per_event", &R::max_per_event).expect_as("usize"),
                          field("max_depth", &R::max_depth).expect_as("usize"),
                          field("max_workflow_secs", &R::max_workflow_secs))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

constexpr auto serde_describe(serde::Tag<WebhookTriggerConfig>) {
  using serde::field;
  using R = WebhookTriggerConfig;
  return serde::record<R>("WebhookTriggerConfig", field("enabled", &R::enabled), field("token_env", &R::token_env),
                          field("max_payload_bytes", &R::max_payload_bytes).expect_as("usize"),
                          field("rate_limit_per_minute", &R::rate_limit_per_minute))
      .defaults_from_record()
      .surplus_fewer_in_array();
}

}  // namespace corvexa::types
