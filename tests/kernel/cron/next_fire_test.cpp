// When a schedule fires next: the three kinds, POSIX day-of-week numbers,
// the search start two seconds on, IANA zones across both daylight-saving
// changes of Europe/Berlin, and the fallbacks for expressions and zones that
// cannot be used.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/time.h"
#include "kernel/cron/next_fire.h"

namespace corvexa::kernel::cron {
namespace {

using types::CronSchedule;

// The result of the parse is dereferenced unchecked, so each text in the table must be valid RFC
// 3339.
core::Timestamp at(std::string_view text) { return *core::parse_rfc3339(text); }

// Leaving out `tz` gives a schedule with no zone at all, which is a different input from the empty
// zone text that the table also tries.
CronSchedule cron(std::string expr, std::optional<std::string> tz = std::nullopt) {
  return CronSchedule{CronSchedule::Cron{std::move(expr), std::move(tz)}};
}

struct Case {
  std::string name;
  CronSchedule schedule;
  std::string after;
  std::optional<std::string> expected;  // none: no next time
};

// January 1st 2026 is a Thursday, so after Friday the 2nd the next Sunday is the 4th and the next
// Monday the 5th. At 10:14:59 the search begins at 10:15:01 and misses the quarter, which leaves
// 10:30. At 10:14:58.9 it still finds 10:15:00, because the fraction of a second does not count
// against the match.
TEST(NextFire, TableOfSchedulesZonesAndInstants) {
  // Expected times are in UTC. 02:30 in Berlin does not exist on March 29th, so the next one is
  // March 30th at +02:00, 00:30Z. On October 25th 02:30 comes twice, at 00:30Z and 01:30Z; once
  // the first has passed, the answer is the next day at +01:00, 01:30Z.
  const std::vector<Case> cases = {
      {"at later", CronSchedule{CronSchedule::At{at("2026-01-01T10:00:00Z")}}, "2026-01-01T09:59:59Z",
       "2026-01-01T10:00:00Z"},
      {"at reached is pushed 366 days", CronSchedule{CronSchedule::At{at("2026-01-01T10:00:00Z")}},
       "2026-01-01T10:00:00Z", "2027-01-02T10:00:00Z"},
      {"every keeps the fraction", CronSchedule{CronSchedule::Every{3600}}, "2026-01-01T09:15:42.5Z",
       "2026-01-01T10:15:42.5Z"},
      {"quarter hour", cron("*/15 * * * *"), "2026-01-01T10:00:00Z", "2026-01-01T10:15:00Z"},
      {"just before a match", cron("*/15 * * * *"), "2026-01-01T10:14:58.9Z", "2026-01-01T10:15:00Z"},
      {"search starts two seconds on", cron("*/15 * * * *"), "2026-01-01T10:14:59Z", "2026-01-01T10:30:00Z"},
      {"weekdays skip the weekend", cron("0 9 * * 1-5"), "2026-01-02T10:00:00Z", "2026-01-05T09:00:00Z"},
      {"Sunday as 0", cron("0 9 * * 0"), "2026-01-02T10:00:00Z", "2026-01-04T09:00:00Z"},
      {"Sunday as 7", cron("0 9 * * 7"), "2026-01-02T10:00:00Z", "2026-01-04T09:00:00Z"},
      {"seven fields use Sunday as 1", cron("0 0 9 * * 1 *"), "2026-01-02T10:00:00Z", "2026-01-04T09:00:00Z"},
      {"New York winter", cron("0 9 * * *", "America/New_York"), "2026-01-10T00:00:00Z", "2026-01-10T14:00:00Z"},
      {"Berlin spring gap moves to the next day", cron("30 2 * * *", "Europe/Berlin"), "2026-03-28T12:00:00Z",
       "2026-03-30T00:30:00Z"},
      {"Berlin autumn fires at the first 02:30", cron("30 2 * * *", "Europe/Berlin"), "2026-10-24T12:00:00Z",
       "2026-10-25T00:30:00Z"},
      {"Berlin autumn does not fire twice", cron("30 2 * * *", "Europe/Berlin"), "2026-10-25T00:30:00Z",
       "2026-10-26T01:30:00Z"},
      {"Berlin summer offset", cron("0 12 * * *", "Europe/Berlin"), "2026-07-01T00:00:00Z", "2026-07-01T10:00:00Z"},
      {"unknown zone falls back to UTC", cron("0 12 * * *", "Mars/Olympus"), "2026-01-01T00:00:00Z",
       "2026-01-01T12:00:00Z"},
      {"empty zone is UTC", cron("0 12 * * *", ""), "2026-01-01T00:00:00Z", "2026-01-01T12:00:00Z"},
      {"zone path that climbs is unknown", cron("0 12 * * *", "../../etc/passwd"), "2026-01-01T00:00:00Z",
       "2026-01-01T12:00:00Z"},
      {"February 30th never comes", cron("0 0 30 2 *"), "2026-01-01T00:00:00Z", std::nullopt},
      {"text that is no expression", cron("not a cron"), "2026-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto after = at(c.after);
    const auto next = compute_next_run_after_opt(c.schedule, after);
    if (!c.expected) {
      EXPECT_FALSE(next.has_value());
      // The plain function has to return some time even when the optional one has none, and it
      // falls back to exactly one hour after the given instant.
      EXPECT_EQ(compute_next_run_after(c.schedule, after), after + std::chrono::hours(1));
      continue;
    }
    // This has to stop the test on failure, since the next line dereferences the value.
    ASSERT_TRUE(next.has_value());
    // Comparing the formatted texts makes a failure print two readable times.
    EXPECT_EQ(core::format_rfc3339(*next), core::format_rfc3339(at(*c.expected)));
  }
}

// Names compare by exact case, and a name that is only a folder of zones, such as "Europe", or an
// absolute path is refused.
TEST(NextFire, KnownZonesAreSpelledExactly) {
  EXPECT_TRUE(is_known_time_zone("UTC"));
  EXPECT_TRUE(is_known_time_zone("Europe/Berlin"));
  EXPECT_FALSE(is_known_time_zone("utc"));
  EXPECT_FALSE(is_known_time_zone("europe/berlin"));
  EXPECT_FALSE(is_known_time_zone("Europe"));
  EXPECT_FALSE(is_known_time_zone("/etc/localtime"));
}

}  // namespace
}  // namespace corvexa::kernel::cron
