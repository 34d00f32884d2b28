#pragma once

// Whether the next turn of an agent must first reset its session, by the
// `[session.reset]` policy (inactivity, a daily local boundary, or both) and
// the entry's own request for a wipe. Pure functions; safe from any thread.

#include <chrono>
#include <optional>

#include "core/time.h"
#include "types/config/sections/session.h"
#include "types/message/session_reset_reason.h"

namespace corvexa::kernel::sessions {

// The answer at `now`, with the local zone `utc_offset` ahead of UTC (the
// same offset applied to both instants). Idle is tested before daily; a
// `last_active` later than `now` never fires the idle rule; an hour above 23
// disables the daily rule. `force_session_wipe` answers Suspended whatever
// the mode.
std::optional<types::SessionResetReason> should_reset(const types::SessionResetPolicy& policy,
                                                      core::Timestamp last_active, bool force_session_wipe,
                                                      core::Timestamp now, std::chrono::seconds utc_offset);

// As above at the wall clock's now and the local zone's current offset.
std::optional<types::SessionResetReason> should_reset(const types::SessionResetPolicy& policy,
                                                      core::Timestamp last_active, bool force_session_wipe);

// The local time zone's offset from UTC at `at`.
std::chrono::seconds local_utc_offset(core::Timestamp at);

}  // namespace corvexa::kernel::sessions
