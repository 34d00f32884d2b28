#include "kernel/sessions/session_reset_policy.h"

#include <cstdint>
#include <ctime>

namespace corvexa::kernel::sessions {

using types::SessionResetMode;
using types::SessionResetReason;

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kSecondsPerHour = 3'600;
constexpr std::uint8_t kLastHourOfDay = 23;

// Whole seconds since the epoch, rounded towards negative infinity so that
// an instant before the epoch stays before its second.
std::int64_t epoch_seconds(core::Timestamp t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

}  // namespace

std::optional<SessionResetReason> should_reset(const types::SessionResetPolicy& policy, core::Timestamp last_active,
                                               bool force_session_wipe, core::Timestamp now,
                                               std::chrono::seconds utc_offset) {
  if (force_session_wipe) return SessionResetReason::Suspended;
  if (policy.mode == SessionResetMode::Off) return std::nullopt;

  if (policy.mode == SessionResetMode::Idle || policy.mode == SessionResetMode::Both) {
    if (last_active <= now) {
      const auto elapsed = std::chrono::floor<std::chrono::seconds>(now - last_active).count();
      // Saturating: an idle limit beyond what fits is never reached.
      const bool reached = policy.idle_minutes <= static_cast<std::uint64_t>(elapsed) / 60;
      if (reached) return SessionResetReason::Idle;
    }
  }
  if (policy.mode == SessionResetMode::Idle) return std::nullopt;

  if (policy.daily_at_hour > kLastHourOfDay) return std::nullopt;
  const std::int64_t offset = utc_offset.count();
  const std::int64_t local_now = epoch_seconds(now) + offset;
  std::int64_t boundary = policy.daily_at_hour * kSecondsPerHour + (local_now / kSecondsPerDay) * kSecondsPerDay;
  if (local_now < boundary) boundary -= kSecondsPerDay;
  const std::int64_t local_last = epoch_seconds(last_active) + offset;
  if (local_last < boundary) return SessionResetReason::Daily;
  return std::nullopt;
}

std::chrono::seconds local_utc_offset(core::Timestamp at) {
  const std::time_t t = static_cast<std::time_t>(epoch_seconds(at));
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

std::optional<SessionResetReason> should_reset(const types::SessionResetPolicy& policy, core::Timestamp last_active,
                                               bool force_session_wipe) {
  const core::Timestamp now = core::now_utc();
  return should_reset(policy, last_active, force_session_wipe, now, local_utc_offset(now));
}

}  // namespace corvexa::kernel::sessions
