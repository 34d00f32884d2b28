#pragma once

// Cron expressions: the seven-field calendar grammar (second, minute, hour,
// day of month, month, day of week, year) and the search for the next
// instant an expression matches, in UTC. Day-of-week numbers run from 1
// (Sunday) to 7 (Saturday); years from 1970 to 2100. Every field takes "*",
// "?" (any), single values, ranges "a-b", steps "/n" after any of these and
// comma lists; months and days of the week also take their three-letter
// English names in any letter case. A day matches when both its day of month
// and its day of week match.
//
// The POSIX five-field form and the six-field form with seconds are read by
// parse_schedule() and next_fire_after(), which turn them into the
// seven-field form first.
//
// Everything here is pure (apart from the warnings next_fire_after() logs)
// and may be called from any thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"
#include "core/tz.h"

namespace corvexa::core::cron {

inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2100;
// An expression longer than this is refused before it is read.
inline constexpr std::size_t kMaxExpressionBytes = 1024;

class CronExpression {
 public:
  // Reads a seven-field expression; the error names the field that failed.
  static std::expected<CronExpression, std::string> parse(std::string_view text);

  // The first whole-second instant at or after `start` (its fraction
  // dropped) that the expression matches, or none up to the end of
  // kLastYear.
  std::optional<std::chrono::sys_seconds> first_at_or_after(std::chrono::sys_seconds start) const;

 private:
  bool day_matches(std::chrono::year_month_day day) const;
  // The first time of day at or after `from` that matches, as seconds since
  // midnight.
  std::optional<int> first_time_of_day(int from) const;

  // Indexed by the field's value: true where it matches.
  std::vector<bool> seconds_;
  std::vector<bool> minutes_;
  std::vector<bool> hours_;
  std::vector<bool> days_of_month_;  // 1..31
  std::vector<bool> months_;         // 1..12
  std::vector<bool> days_of_week_;   // 1..7, Sunday is 1
  std::vector<bool> years_;          // kFirstYear..kLastYear
};

// Rewrites a POSIX day-of-week field (0 to 7, Sunday being 0 and 7) into the
// seven-field numbering, as a sorted comma list: "1-5" gives "2,3,4,5,6",
// "5-1" wraps to "1,2,6,7". "*", "?" and anything not made of numbers 0 to
// 7, ranges and steps (day names, a sign, "8") come back trimmed but
// unchanged, for the seven-field reader to judge. Linear in the field.
std::string remap_posix_dow_to_cron(std::string_view field);

// Reads a schedule as agents write it: the five-field POSIX form (seconds
// taken as 0), the six-field form with seconds first, or the seven-field
// form as it is; the POSIX forms' day-of-week field is remapped first. The
// error names the field that failed ("invalid days of week field '5--1': a
// value must not be negative"); numbers carry no sign, and every value must
// lie in its field's range. Costs time linear in the text, which is
// refused beyond kMaxExpressionBytes.
std::expected<CronExpression, std::string> parse_schedule(std::string_view expression);

// The next fire time of `expression` (read by parse_schedule) strictly after
// `after`, in UTC. The search starts at `after` plus two seconds, the
// fraction dropped. An expression that does not parse ("Failed to parse
// cron expression '{expr}': {error}") or never fires again ("Cron
// expression parsed but has no future fire time") is logged as a warning
// and gives none.
std::optional<Timestamp> next_fire_after(std::string_view expression, Timestamp after);

// As next_fire_after, with the expression matched against the wall clock of
// `zone`: a local time the zone skips (clocks going forward) is passed over,
// one it repeats (clocks going back) fires at its first occurrence. When the
// zone's offset at `after` plus one second differs from the one at the
// result, the crossing is logged as a warning ("Cron job next-fire crosses a
// DST boundary in timezone ..."); it changes nothing.
std::optional<Timestamp> next_fire_after_in_zone(std::string_view expression, const tz::TimeZone& zone,
                                                 Timestamp after);

}  // namespace corvexa::core::cron
