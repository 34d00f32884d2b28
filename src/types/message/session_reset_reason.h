#pragma once

#include <cstdint>

#include "core/serde/describe.h"

namespace corvexa::types {

// Why an agent's session was last reset automatically: after a period of
// inactivity, at the daily boundary, because the agent was suspended (its
// entry asked for a wipe), or by hand.
enum class SessionResetReason : std::uint8_t { Idle, Daily, Suspended, Manual };

constexpr auto serde_describe(serde::Tag<SessionResetReason>) {
  using R = SessionResetReason;
  return serde::enumeration<R>("SessionResetReason",
                               {{R::Idle, "idle"}, {R::Daily, "daily"}, {R::Suspended, "suspended"}, {R::Manual, "manual"}});
}

}  // namespace corvexa::types
