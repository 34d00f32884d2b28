/*
 * Checks whether should_reset calls for a fresh session, and for which reason, given a policy, the
 * last activity, a wipe flag and the current time. The first test walks a table whose rows give
 * local times of day; at_local turns them into UTC timestamps, and the same offset goes to
 * should_reset so that it can find the local daily boundary. The second test uses the overload
 * that takes neither a time nor an offset, so its answers depend on the real clock.
 */
#include "kernel/sessions/session_reset_policy.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvexa::kernel::sessions {
namespace {

using namespace std::chrono_literals;
using types::SessionResetMode;
using types::SessionResetReason;

// 2026-12-18 in a zone two hours ahead of UTC; `local` is the local time of
// day (possibly negative: the day before).
constexpr std::chrono::seconds kOffset = 2h;
// Subtracting the offset gives UTC: 1h local becomes 23:00 UTC on the 17th, so the UTC date can
// differ from the local one.
core::Timestamp at_local(std::chrono::seconds local) {
  const std::chrono::sys_days day = std::chrono::year{2026} / 12 / 18;
  return core::Timestamp(day) + local - kOffset;
}

struct Case {
  const char* name;
  SessionResetMode mode;
  std::uint64_t idle_minutes;
  std::uint8_t daily_at_hour;
  bool force_wipe;
  std::chrono::seconds last;  // local time of day of the last activity
  std::chrono::seconds now;   // local time of day now
  std::optional<SessionResetReason> expected;
};

TEST(SessionResetPolicy, ShouldReset) {
  using R = SessionResetReason;
  const std::chrono::seconds nine = 9h;
  // Asked to wipe, even Off answers Suspended. In Both, idle wins when the two hold: 1h to 9h is
  // 480 minutes, past the 30 allowed, and also crosses 4h. With 600 minutes allowed, a gap of 360
  // leaves only Daily. At 2h the latest boundary is yesterday's 4h, so activity at 5h yesterday is
  // kept and at 3h is not.
  const Case cases[] = {
      {"off, wipe asked", SessionResetMode::Off, 30, 4, true, 8h, nine, R::Suspended},
      {"off", SessionResetMode::Off, 30, 4, false, -48h, nine, std::nullopt},
      {"idle just short", SessionResetMode::Idle, 30, 4, false, nine - 29min - 59s, nine, std::nullopt},
      {"idle exactly", SessionResetMode::Idle, 30, 4, false, nine - 30min, nine, R::Idle},
      {"idle zero minutes", SessionResetMode::Idle, 0, 4, false, nine, nine, R::Idle},
      {"idle, last activity ahead", SessionResetMode::Idle, 0, 4, false, nine + 1s, nine, std::nullopt},
      {"daily before the boundary today", SessionResetMode::Daily, 30, 4, false, 3h + 59min, nine, R::Daily},
      {"daily at the boundary today", SessionResetMode::Daily, 30, 4, false, 4h, nine, std::nullopt},
      {"daily, now before today's boundary, after yesterday's", SessionResetMode::Daily, 30, 4, false, 5h - 24h, 2h,
       std::nullopt},
      {"daily, now before today's boundary, before yesterday's", SessionResetMode::Daily, 30, 4, false, 3h - 24h, 2h,
       R::Daily},
      {"daily hour out of range", SessionResetMode::Daily, 30, 24, false, -72h, nine, std::nullopt},
      {"both, both hold", SessionResetMode::Both, 30, 4, false, 1h, nine, R::Idle},
      {"both, only daily holds", SessionResetMode::Both, 600, 4, false, 3h, nine, R::Daily},
      {"both, last activity ahead", SessionResetMode::Both, 0, 4, false, nine + 1h, nine, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const types::SessionResetPolicy policy{c.mode, c.idle_minutes, c.daily_at_hour};
    EXPECT_EQ(should_reset(policy, at_local(c.last), c.force_wipe, at_local(c.now), kOffset), c.expected);
  }
}

TEST(SessionResetPolicy, TheClockReadingFormAnswersLikeTheExplicitOne) {
  const types::SessionResetPolicy idle{SessionResetMode::Idle, 1, 4};
  EXPECT_EQ(should_reset(idle, core::now_utc() - 2min, false), SessionResetReason::Idle);
  // Holds as long as less than the one idle minute passes between this clock reading and the one
  // inside the call.
  EXPECT_EQ(should_reset(idle, core::now_utc(), false), std::nullopt);
}

}  // namespace
}  // namespace corvexa::kernel::sessions
