#pragma once

// When a cron schedule fires next after an instant: a one-shot time, a fixed
// interval, or a cron expression (five fields, or six and seven with seconds
// and year) in an IANA time zone. Pure apart from the warnings logged for an
// expression that does not parse, an unknown zone (UTC is used) and a fire
// time that crosses a daylight-saving change; any thread.

#include <optional>

#include "core/time.h"
#include "types/scheduler/cron_job.h"

namespace corvexa::kernel::cron {

// How far a one-shot time that has passed is pushed (366 days).
inline constexpr std::int64_t kPassedAtPushSecs = 31'622'400;
// What compute_next_run_after adds when a schedule gives no next time.
inline constexpr std::int64_t kNoNextFallbackSecs = 3'600;

// "at": the instant while it is later than `after`, else `after` plus 366
// days; "every": `after` plus the interval; "cron": the first matching whole
// second from `after` plus two seconds on, none when the expression does
// not parse or never fires again.
std::optional<core::Timestamp> compute_next_run_after_opt(const types::CronSchedule& schedule, core::Timestamp after);
// As the optional form, with `after` plus an hour in place of none.
core::Timestamp compute_next_run_after(const types::CronSchedule& schedule, core::Timestamp after);

// Whether `tz` names a zone the program can evaluate: "UTC", or a name of the
// system's zone database spelled exactly.
bool is_known_time_zone(std::string_view tz);

}  // namespace corvexa::kernel::cron
