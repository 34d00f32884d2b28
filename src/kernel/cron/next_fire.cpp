/*
 * Turns a schedule and an instant into the next fire time by trying the one-shot, interval and
 * expression forms in that order. Only the expression form can give no time, and
 * compute_next_run_after then puts a fixed delay in its place.
 */
#include "kernel/cron/next_fire.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/cron.h"
#include "core/log.h"
#include "core/tz.h"

namespace corvexa::kernel::cron {

using std::chrono::seconds;

std::optional<core::Timestamp> compute_next_run_after_opt(const types::CronSchedule& schedule, core::Timestamp after) {
  if (const auto* at = schedule.get_if<types::CronSchedule::At>()) {
    if (at->at > after) return at->at;
    return after + seconds(kPassedAtPushSecs);
  }
  if (const auto* every = schedule.get_if<types::CronSchedule::Every>()) {
    // The cap of 2^40 is applied before the cast to a signed count, so a huge interval cannot turn
    // negative; an interval of 0 gives `after` itself.
    return after + seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(every->every_secs, 1ULL << 40)));
  }
  // With the first two forms ruled out, the pointer is dereferenced unchecked, so a new schedule
  // form needs its own branch above this line.
  const auto& cron = *schedule.get_if<types::CronSchedule::Cron>();
  if (!cron.tz || cron.tz->empty() || *cron.tz == "UTC") return core::cron::next_fire_after(cron.expr, after);
  const auto zone = core::tz::locate_zone(*cron.tz);
  if (!zone) {
    core::log::event(core::log::Level::Warn,
                     fmt::format("Invalid timezone '{}' in cron job, falling back to UTC", *cron.tz));
    return core::cron::next_fire_after(cron.expr, after);
  }
  return core::cron::next_fire_after_in_zone(cron.expr, *zone, after);
}

core::Timestamp compute_next_run_after(const types::CronSchedule& schedule, core::Timestamp after) {
  if (auto next = compute_next_run_after_opt(schedule, after)) return *next;
  return after + seconds(kNoNextFallbackSecs);
}

bool is_known_time_zone(std::string_view tz) { return tz == "UTC" || core::tz::locate_zone(tz) != nullptr; }

}  // namespace corvexa::kernel::cron
