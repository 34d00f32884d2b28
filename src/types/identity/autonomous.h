#pragma once

// The `autonomous` section of an agent manifest: it marks the agent as
// autonomous and carries its loop and heartbeat limits. Whether the section
// is present matters by itself: a present section replaces the operator's
// iteration cap and the global heartbeat threshold for the agent, even with
// every key at its default. The functions below are the rules by which the
// agent loop, the session pruning and the heartbeat monitor read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/serde/describe.h"
#include "core/time.h"

namespace corvexa::types {

// The default iteration cap of a turn, and the agent loop's last fallback
// when neither the manifest nor the operator sets one.
inline constexpr std::uint32_t DEFAULT_MAX_ITERATIONS = 50;

inline constexpr std::uint32_t kDefaultMaxRestarts = 10;
inline constexpr std::uint64_t kDefaultHeartbeatIntervalSecs = 30;
inline constexpr std::uint32_t kDefaultBlockStallDegradeAfter = 2;
// Recent session messages the pruning of silent heartbeat replies leaves
// alone when the section does not say.
inline constexpr std::uint64_t kDefaultHeartbeatKeepRecent = 10;

// A plain value. Nothing is checked on reading: 0 is accepted everywhere and
// the two texts are kept as given (one that does not parse never matches).
struct AutonomousConfig {
  // Daily window, UTC, "HH:MM-HH:MM", in which no unresponsive alert is sent.
  std::optional<std::string> quiet_hours;
  std::uint32_t max_iterations = DEFAULT_MAX_ITERATIONS;
  // Carried through every form; nothing in the system limits restarts by it.
  std::uint32_t max_restarts = kDefaultMaxRestarts;
  std::uint64_t heartbeat_interval_secs = kDefaultHeartbeatIntervalSecs;
  std::optional<std::uint32_t> heartbeat_timeout_secs;
  std::optional<std::uint64_t> heartbeat_keep_recent;
  // "channel" or "channel:recipient": where the unresponsive alert goes.
  std::optional<std::string> heartbeat_channel;
  // Consecutive loop iterations stalled by loop-guard blocks after which one
  // completion is forced without tools; absent or 0: never. Present (2) by
  // default; only MessagePack and JSON can make it absent.
  std::optional<std::uint32_t> block_stall_degrade_after = kDefaultBlockStallDegradeAfter;

  friend bool operator==(const AutonomousConfig&, const AutonomousConfig&) = default;
};

// All eight fields in this order; absent optional fields are written as null
// (JSON) or nil (MessagePack) and left out of TOML. Readers take a map (a
// missing key keeps the default, other keys are skipped; in MessagePack the
// keys 0 to 7 name fields by position) or a list of the values in this order.
constexpr auto serde_describe(serde::Tag<AutonomousConfig>) {
  using A = AutonomousConfig;
  using serde::field;
  return serde::record<A>("AutonomousConfig", field("quiet_hours", &A::quiet_hours),
                          field("max_iterations", &A::max_iterations), field("max_restarts", &A::max_restarts),
                          field("heartbeat_interval_secs", &A::heartbeat_interval_secs),
                          field("heartbeat_timeout_secs", &A::heartbeat_timeout_secs),
                          field("heartbeat_keep_recent", &A::heartbeat_keep_recent),
                          field("heartbeat_channel", &A::heartbeat_channel),
                          field("block_stall_degrade_after", &A::block_stall_degrade_after))
      .defaults_from_record();
}

// The iteration cap of a turn: the section's `max_iterations` when the
// manifest has the section, else the operator's `radur_max_iterations` when
// set, else DEFAULT_MAX_ITERATIONS.
std::uint32_t iteration_cap(const std::optional<AutonomousConfig>& section,
                            std::optional<std::uint32_t> operator_cap);

// The block-stall degrade threshold: the section's value, or 2 without a
// section. Absent or 0 means never.
std::optional<std::uint32_t> block_stall_threshold(const std::optional<AutonomousConfig>& section);

// Seconds of inactivity after which the heartbeat monitor counts the agent
// unresponsive: `global_default` without a section, else
// `heartbeat_timeout_secs`, else twice `heartbeat_interval_secs` (saturating);
// never above the largest signed 64-bit value. The agent is unresponsive when
// the whole seconds since its last activity are greater than this.
std::uint64_t unresponsive_threshold_secs(const std::optional<AutonomousConfig>& section,
                                          std::uint64_t global_default);

// How many recent session messages the pruning of silent heartbeat replies
// leaves untouched: the section's `heartbeat_keep_recent`, else 10.
std::uint64_t heartbeat_keep_recent(const std::optional<AutonomousConfig>& section);

// A daily window in minutes after midnight, UTC. With start <= end it holds
// start <= t < end; with start > end it wraps midnight (t >= start or t <
// end). Equal ends hold nothing.
struct QuietHours {
  std::uint32_t start_minute = 0;
  std::uint32_t end_minute = 0;

  // "HH:MM-HH:MM": exactly one hyphen; each side, stripped of surrounding
  // white space, exactly one colon between an hour below 24 and a minute
  // below 60, each decimal digits with at most one leading "+" (leading
  // zeros allowed). Nothing for any other text.
  static std::optional<QuietHours> parse(std::string_view text);
  bool contains(std::uint32_t minute_of_day) const;
};

// True when the section has `quiet_hours`, it parses, and `now` (hours and
// minutes in UTC) falls in it: no unresponsive alert is sent then.
bool in_quiet_hours(const std::optional<AutonomousConfig>& section, core::Timestamp now);

// Where an unresponsive alert goes, from `heartbeat_channel`.
struct AlertTarget {
  std::string channel;
  // Absent: take the owner user's binding on the channel.
  std::optional<std::string> recipient;

  friend bool operator==(const AlertTarget&, const AlertTarget&) = default;
};

// The value stripped of surrounding white space and split at its first colon
// into channel and recipient, each stripped again; an empty recipient is
// absent. Nothing when the channel is empty: the alert then follows the
// general notification routing.
std::optional<AlertTarget> parse_alert_target(std::string_view heartbeat_channel);

}  // namespace corvexa::types
