#pragma once

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

// The `[extensions]` section: how the kernel keeps MCP integrations alive
// (automatic reconnection, its attempts and back-off ceiling, and the period
// of health checks). Independent of `[health_check]`'s key of the same name.
// A plain value; every key always written.
struct ExtensionsConfig {
  bool auto_reconnect = true;
  std::uint32_t reconnect_max_attempts = 10;
  std::uint64_t reconnect_max_backoff_secs = 300;
  std::uint64_t health_check_interval_secs = 60;

  friend bool operator==(const ExtensionsConfig&, const ExtensionsConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<ExtensionsConfig>) {
  using serde::field;
  using R = ExtensionsConfig;
  return serde::record<R>(
             "ExtensionsConfig",
             field("auto_reconnect", &R::auto_reconnect).describe("Enable auto-reconnect for MCP integrations."),
             field("reconnect_max_attempts", &R::reconnect_max_attempts)
                 .describe("Maximum reconnect attempts before giving up."),
             field("reconnect_max_backoff_secs", &R::reconnect_max_backoff_secs)
                 .describe("Maximum backoff duration in seconds."),
             field("health_check_interval_secs", &R::health_check_interval_secs)
                 .describe("Health check interval in seconds."))
      .defaults_from_record()
      .describe("Extensions & integrations configuration.");
}

}  // namespace corvexa::types
