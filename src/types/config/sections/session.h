#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/serde/describe.h"
#include "types/manifest/context/context_injection.h"

namespace corvexa::types {

// Which automatic-reset strategy is active for a session.
enum class SessionResetMode : std::uint8_t {
  Off,    // no automatic reset (the default)
  Idle,   // reset after `idle_minutes` of inactivity
  Daily,  // reset once a day at `daily_at_hour`, local clock
  Both,   // reset when either condition holds
};

constexpr auto serde_describe(serde::Tag<SessionResetMode>) {
  return serde::enumeration<SessionResetMode>("SessionResetMode", {{SessionResetMode::Off, "off"},
                                                                   {SessionResetMode::Idle, "idle"},
                                                                   {SessionResetMode::Daily, "daily"},
                                                                   {SessionResetMode::Both, "both"}});
}

// The `[session.reset]` table: when sessions are reset automatically. The
// hour is not range-checked when read: above 23 the daily rule never fires.
struct SessionResetPolicy {
  SessionResetMode mode = SessionResetMode::Off;
  std::uint64_t idle_minutes = 1440;
  std::uint8_t daily_at_hour = 4;

  friend bool operator==(const SessionResetPolicy&, const SessionResetPolicy&) = default;
};

constexpr auto serde_describe(serde::Tag<SessionResetPolicy>) {
  using serde::field;
  using R = SessionResetPolicy;
  return serde::record<R>("SessionResetPolicy",
                          field("mode", &R::mode).describe("Which reset strategy (or strategies) to apply."),
                          field("idle_minutes", &R::idle_minutes)
                              .describe("Inactivity threshold in minutes for `Idle` / `Both` modes. Default: 1440 "
                                        "(24 hours)."),
                          field("daily_at_hour", &R::daily_at_hour)
                              .describe("Hour of day (0–23, local clock) at which the `Daily` / `Both` reset "
                                        "fires. Default: 4 (04:00 local)."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Per-session auto-reset policy.");
}

// The `[session]` section: retention of sessions, what every new or reset
// session receives, and the automatic reset. The default is the value of a
// missing section: no limits, cleanup every 24 hours, no prompt, no
// injections, no script, no automatic reset. Plain data.
struct SessionConfig {
  std::uint32_t retention_days = 0;          // 0 = unlimited
  std::uint32_t max_sessions_per_radur = 0;  // 0 = unlimited
  std::uint32_t cleanup_interval_hours = 24;
  // Absent and empty differ: an empty prompt is present (and injects nothing).
  std::optional<std::string> reset_prompt;
  std::vector<ContextInjection> context_injection;
  std::optional<std::string> on_session_start_script;
  SessionResetPolicy reset;

  friend bool operator==(const SessionConfig&, const SessionConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<SessionConfig>) {
  using serde::field;
  using R = SessionConfig;
  return serde::record<R>(
             "SessionConfig",
             field("retention_days", &R::retention_days)
                 .describe("Maximum age for idle sessions before automatic cleanup (days, 0 = unlimited)."),
             field("max_sessions_per_radur", &R::max_sessions_per_radur)
                 .describe("Maximum number of sessions per agent (oldest pruned first, 0 = unlimited)."),
             field("cleanup_interval_hours", &R::cleanup_interval_hours)
                 .describe("How often the cleanup job runs (in hours)."),
             field("reset_prompt", &R::reset_prompt)
                 .describe("Optional message injected as the first system message when a new session starts or "
                           "when the session is reset. Useful for setting up persistent context or instructions "
                           "across all agents."),
             field("context_injection", &R::context_injection)
                 .describe("Context injections applied to every new or reset session. Each entry specifies "
                           "content, a positional slot, and an optional condition."),
             field("on_session_start_script", &R::on_session_start_script)
                 .describe("Optional shell script to run when a new session is created (fire-and-forget)."),
             field("reset", &R::reset)
                 .describe("Automatic session-reset policy (idle timeout and/or daily fixed-time reset). Default: "
                           "`mode = \"off\"` — no automatic resets, fully backward-compatible."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Session retention policy configuration.\n\nControls automatic cleanup of idle or excess sessions "
                "and optional startup prompt injection.");
}

}  // namespace corvexa::types
