/*
 * Turns an agent's optional autonomous section into the values that apply, and reads its two
 * free-text settings. The limit functions choose between the section, a caller's fallback and a
 * built-in default, and keep no state. Quiet hours go from text through QuietHours::parse to a
 * minute window, which in_quiet_hours tests against the current UTC minute. Text that does not
 * parse gives an empty result, not an error, so a malformed window silences nothing.
 */
#include "types/identity/autonomous.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "core/decimal.h"
#include "core/text.h"

namespace corvexa::types {
namespace {

constexpr std::uint64_t kMaxThresholdSecs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint32_t kHoursPerDay = 24;
constexpr std::uint32_t kMinutesPerHour = 60;

// An unsigned decimal: digits, at most one leading "+", nothing else.
std::optional<std::uint32_t> parse_decimal(std::string_view text) { return core::parse_plus_decimal_u32(text); }

// "H:M" with the hour below 24 and the minute below 60, in minutes.
std::optional<std::uint32_t> parse_time_of_day(std::string_view text) {
  text = core::trim_white_space(text);
  const auto colon = text.find(':');
  // A second colon is refused, so "22:00:00" with seconds does not parse.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const auto hour = parse_decimal(text.substr(0, colon));
  const auto minute = parse_decimal(text.substr(colon + 1));
  if (!hour || !minute || *hour >= kHoursPerDay || *minute >= kMinutesPerHour) return std::nullopt;
  // "22:30" gives 22 * 60 + 30 = 1350; the checks above keep the result within 0 to 1439.
  return *hour * kMinutesPerHour + *minute;
}

}  // namespace

std::uint32_t iteration_cap(const std::optional<AutonomousConfig>& section,
                            std::optional<std::uint32_t> operator_cap) {
  if (section) return section->max_iterations;
  return operator_cap.value_or(DEFAULT_MAX_ITERATIONS);
}

std::optional<std::uint32_t> block_stall_threshold(const std::optional<AutonomousConfig>& section) {
  // The default stands in for a missing section only; a section whose own value is absent passes
  // that absence on.
  return section ? section->block_stall_degrade_after : kDefaultBlockStallDegradeAfter;
}

std::uint64_t unresponsive_threshold_secs(const std::optional<AutonomousConfig>& section,
                                          std::uint64_t global_default) {
  std::uint64_t threshold = global_default;
  if (section) {
    if (section->heartbeat_timeout_secs) {
      threshold = *section->heartbeat_timeout_secs;
    } else {
      const std::uint64_t interval = section->heartbeat_interval_secs;
      // The test comes before the doubling because unsigned multiplication would wrap to a small
      // threshold. The default interval of 30 gives 60.
      threshold = interval > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                           : interval * 2;
    }
  }
  // The cap also applies to the global default and keeps the result representable as a signed
  // 64-bit count.
  return std::min(threshold, kMaxThresholdSecs);
}

std::uint64_t heartbeat_keep_recent(const std::optional<AutonomousConfig>& section) {
  // Presence decides here, so an explicit 0 is kept.
  return section && section->heartbeat_keep_recent ? *section->heartbeat_keep_recent : kDefaultHeartbeatKeepRecent;
}

std::optional<QuietHours> QuietHours::parse(std::string_view text) {
  const auto hyphen = text.find('-');
  if (hyphen == std::string_view::npos || text.find('-', hyphen + 1) != std::string_view::npos) return std::nullopt;
  const auto start = parse_time_of_day(text.substr(0, hyphen));
  const auto end = parse_time_of_day(text.substr(hyphen + 1));
  if (!start || !end) return std::nullopt;
  return QuietHours{*start, *end};
}

bool QuietHours::contains(std::uint32_t minute_of_day) const {
  // Equal ends must stay in this branch: the wrapping test below would accept the whole day. For
  // 22:00-06:00 (1320, 360), that test accepts 1380 and 300 but not 720.
  if (start_minute <= end_minute) return start_minute <= minute_of_day && minute_of_day < end_minute;
  return minute_of_day >= start_minute || minute_of_day < end_minute;
}

bool in_quiet_hours(const std::optional<AutonomousConfig>& section, core::Timestamp now) {
  if (!section || !section->quiet_hours) return false;
  const auto window = QuietHours::parse(*section->quiet_hours);
  if (!window) return false;
  // Rounding down to the day keeps the difference non-negative even before the epoch, as the
  // unsigned cast below needs.
  const auto since_midnight = now - std::chrono::floor<std::chrono::days>(now);
  const auto minute = std::chrono::duration_cast<std::chrono::minutes>(since_midnight).count();
  return window->contains(static_cast<std::uint32_t>(minute));
}

std::optional<AlertTarget> parse_alert_target(std::string_view heartbeat_channel) {
  const std::string_view value = core::trim_white_space(heartbeat_channel);
  const auto colon = value.find(':');
  // Without a colon the length is npos, so the whole value becomes the channel.
  const std::string_view channel = core::trim_white_space(value.substr(0, colon));
  if (channel.empty()) return std::nullopt;
  AlertTarget target{std::string(channel), std::nullopt};
  if (colon != std::string_view::npos) {
    // Later colons stay in the recipient: "chat:room:7" gives "chat" and "room:7".
    const std::string_view recipient = core::trim_white_space(value.substr(colon + 1));
    if (!recipient.empty()) target.recipient = std::string(recipient);
  }
  return target;
}

}  // namespace corvexa::types
