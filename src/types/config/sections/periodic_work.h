#pragma once

// The sections that pace periodic background work: provider health checks,
// the heartbeat monitor and auto-dream. Plain values read as written (zeros
// included); a change takes effect at the next start.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/serde/describe.h"

namespace corvexa::types {

// `[health_check]`.
struct HealthCheckConfig {
  std::uint64_t health_check_interval_secs = 60;

  friend bool operator==(const HealthCheckConfig&, const HealthCheckConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<HealthCheckConfig>) {
  using serde::field;
  return serde::record<HealthCheckConfig>(
             "HealthCheckConfig",
             field("health_check_interval_secs", &HealthCheckConfig::health_check_interval_secs)
                 .describe("Interval in seconds between periodic health checks of LLM providers. Default: 60."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Health check configuration.\n\n```toml [health_check] health_check_interval_secs = 60 ```");
}

// `[heartbeat]`: global defaults of the monitor that watches agents for
// unresponsiveness.
struct HeartbeatTomlConfig {
  std::uint64_t check_interval_secs = 30;
  std::uint64_t default_timeout_secs = 60;
  std::size_t keep_recent = 10;

  friend bool operator==(const HeartbeatTomlConfig&, const HeartbeatTomlConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<HeartbeatTomlConfig>) {
  using serde::field;
  using R = HeartbeatTomlConfig;
  return serde::record<R>(
             "HeartbeatTomlConfig",
             field("check_interval_secs", &R::check_interval_secs)
                 .describe("How often to run the heartbeat check (seconds). Default: 30."),
             field("default_timeout_secs", &R::default_timeout_secs)
                 .describe("Default threshold for unresponsiveness (seconds). Default: 60."),
             field("keep_recent", &R::keep_recent)
                 .expect_as("usize")
                 .describe("How many recent heartbeat turns to keep when pruning session context. Default: 10."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Heartbeat monitor configuration (global defaults).\n\n```toml [heartbeat] check_interval_secs = 30 "
                "default_timeout_secs = 60 keep_recent = 10 ```");
}

// `[auto_dream]`: background memory consolidation per agent. A dream fires
// for an agent only when this is enabled, the agent opts in
// (`auto_dream_enabled`), `min_hours` have passed since its last dream and
// `min_sessions` sessions were touched since then.
struct AutoDreamConfig {
  bool enabled = false;
  double min_hours = 24.0;
  std::uint32_t min_sessions = 5;            // 0 turns the session gate off
  std::uint64_t check_interval_secs = 86400;  // the backstop scheduler's period
  std::string lock_dir;                        // empty: "auto_dream" in the data directory
  std::uint64_t timeout_secs = 600;

  friend bool operator==(const AutoDreamConfig&, const AutoDreamConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<AutoDreamConfig>) {
  using serde::field;
  using R = AutoDreamConfig;
  return serde::record<R>(
             "AutoDreamConfig",
             field("enabled", &R::enabled)
                 .describe("Master toggle: while false, no dream fires whatever the agents' own opt-in. Default: "
                           "false."),
             field("min_hours", &R::min_hours)
                 .describe("Minimum hours since that agent's last consolidation before the next one fires. Default: "
                           "24."),
             field("min_sessions", &R::min_sessions)
                 .describe("Minimum sessions touched since that agent's last consolidation before the next one "
                           "fires; 0 turns this gate off. Default: 5."),
             field("check_interval_secs", &R::check_interval_secs)
                 .describe("How often the backstop scheduler loop wakes to check the gates (seconds). The primary "
                           "trigger is the end of a turn; this only catches opted-in agents that take no turns. "
                           "Default: 86400."),
             field("lock_dir", &R::lock_dir)
                 .describe("Override of the lock directory; empty means `auto_dream` in the data directory. Each "
                           "agent's lock is `<agent id>.lock` there. Default: empty."),
             field("timeout_secs", &R::timeout_secs)
                 .describe("Timeout for a single dream invocation in seconds. Default: 600."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Auto-dream configuration: background memory consolidation. Each agent opts in with "
                "`auto_dream_enabled = true` in its manifest; a dream fires when this section is enabled, the agent "
                "opted in, at least `min_hours` passed since its last dream and at least `min_sessions` sessions "
                "were touched since then. ```toml [auto_dream] enabled = false min_hours = 24.0 min_sessions = 5 "
                "check_interval_secs = 86400 ```");
}

}  // namespace corvexa::types
