#pragma once

// The two readings of a periodic agent schedule: a fixed interval ("every
// 5m", or a cron line whose minute field gives a rough period) or a calendar
// expression whose fire times come from the cron grammar (core/cron.h). Pure
// apart from the warnings they log; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.h"
#include "types/identity/schedule.h"

namespace corvexa::kernel::background {

// What an unreadable interval text stands for.
inline constexpr std::uint64_t kFallbackIntervalSecs = 300;

// True when the (trimmed) schedule text is a calendar expression: exactly 5
// or 6 whitespace-separated fields, unless it begins with "every " in any
// letter case.
bool is_calendar_schedule(std::string_view schedule);

// Seconds between fires of an interval text: "every <n><s|m|h|d>" (case and
// blanks around the number free, a leading "+" allowed), or for a five-field
// cron line 60 ("*" minutes), n*60 ("*/n") or 3600 (anything else). Any
// other text gives 300 with the warning "Unparseable cron expression,
// defaulting to 300s"; a product beyond 64 bits gives 300 with "Cron
// interval overflows u64 seconds, defaulting to 300s". May answer 0.
std::uint64_t parse_cron_to_secs_raw(std::string_view text);

// The first fire time of the calendar `expression` after the later of `now`
// and `last_fire`; none when it does not parse or never fires again.
std::optional<core::Timestamp> next_calendar_fire(std::string_view expression, core::Timestamp now,
                                                  std::optional<core::Timestamp> last_fire);

// Why a periodic schedule cannot be run: a calendar expression that does not
// parse gives "Invalid cron schedule '{cron}': {error}" (the error names the
// field). None for any other mode, an interval text, or a calendar
// expression that parses (even one that never fires again).
std::optional<std::string> schedule_refusal(const types::ScheduleMode& schedule);

}  // namespace corvexa::kernel::background
