/*
 * Checks cron expressions from three sides: the renumbering of POSIX weekdays, the reading of a
 * schedule with its error texts, and the search for the next fire time. Times go in and come out
 * as RFC 3339 text through two small helpers, which keeps the tables readable. Failures of the
 * search are visible only as a missing time plus a log line, so those tests capture the log before
 * they search.
 */
#include "core/cron.h"

#include <gtest/gtest.h>

#include "core/time.h"
#include "support/log_capture.h"

namespace corvexa::core::cron {
namespace {

// Dereferences the parse result unchecked, so every time written in these tables has to be valid
// RFC 3339.
Timestamp at(std::string_view text) { return *parse_rfc3339(text); }

// An expression that cannot be parsed and one that has no later match both end up as "none" here;
// tests that need to tell them apart look at the log or at parse_schedule.
std::string next_text(std::string_view expression, std::string_view after) {
  const auto next = next_fire_after(expression, at(after));
  return next ? format_rfc3339(*next) : "none";
}

TEST(CronRemap, PosixDaysBecomeSundayIsOneLists) {
  // POSIX counts Sunday as 0 or 7, the schedule as 1, so each day moves up by one and Saturday, 6,
  // becomes 7. The range 5-1 wraps over the weekend: Friday, Saturday, Sunday, Monday give 6, 7,
  // 1, 2, listed in ascending order. Names, and numbers that make no valid field such as 8 or 1/0,
  // come back as they were.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1-5", "2,3,4,5,6"}, {"0", "1"},       {"7", "1"},     {"*/2", "1,3,5,7"},  {"1,3", "2,4"},
      {"5-1", "1,2,6,7"},   {"1-7", "1,2,3,4,5,6,7"}, {"MON-FRI", "MON-FRI"}, {"L", "L"},
      {" * ", "*"},         {"?", "?"},       {"8", "8"},     {"1/0", "1/0"}};
  for (const auto& [field, want] : cases) EXPECT_EQ(remap_posix_dow_to_cron(field), want) << field;
}

TEST(CronNextFire, FindsTheFirstMatchAfterTheSearchStart) {
  // The first rows pin the margin: a match has to lie more than one second after the given time.
  // From 10:14:58.9 the quarter at 10:15:00 is 1.1 seconds away and counts; from 10:14:59 it is
  // exactly one second away, so the answer is 10:30:00.
  const struct {
    std::string_view expression, after, want;
  } cases[] = {
      {"*/15 * * * *", "2026-03-02T10:00:00Z", "2026-03-02T10:15:00Z"},
      {"*/15 * * * *", "2026-03-02T10:14:58.9Z", "2026-03-02T10:15:00Z"},
      {"*/15 * * * *", "2026-03-02T10:14:59Z", "2026-03-02T10:30:00Z"},
      {"0 9 * * *", "2026-03-02T08:59:30Z", "2026-03-02T09:00:00Z"},
      {"0 9 * * *", "2026-03-02T09:00:00Z", "2026-03-03T09:00:00Z"},
      // 2026-03-07 is a Saturday: weekdays skip to Monday the 9th.
      {"0 9 * * 1-5", "2026-03-06T10:00:00Z", "2026-03-09T09:00:00Z"},
      {"0 9 * * 0", "2026-03-06T10:00:00Z", "2026-03-08T09:00:00Z"},
      {"0 9 * * 7", "2026-03-06T10:00:00Z", "2026-03-08T09:00:00Z"},
      {"30 0 9 * * MON", "2026-03-06T10:00:00Z", "2026-03-09T09:00:30Z"},
      {"0 0 12 1 JAN ? 2027", "2026-03-06T10:00:00Z", "2027-01-01T12:00:00Z"},
      // A seven-field expression keeps its own numbering: 1 is Sunday.
      {"0 0 9 * * 1 *", "2026-03-06T10:00:00Z", "2026-03-08T09:00:00Z"},
      {"0 0 12 1 1 * 2020", "2026-03-06T10:00:00Z", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(next_text(c.expression, c.after), c.want) << c.expression << " " << c.after;
}

TEST(CronNextFire, UnparsableAndNeverFiringExpressionsAreLoggedAndGiveNone) {
  testing::LogCapture log(log::Level::Warn);
  EXPECT_EQ(next_text("not a cron", "2026-03-02T10:00:00Z"), "none");
  EXPECT_EQ(next_text("61 * * * *", "2026-03-02T10:00:00Z"), "none");
  EXPECT_EQ(next_text("5-1 * * * *", "2026-03-02T10:00:00Z"), "none");
  EXPECT_EQ(next_text("*/0 * * * *", "2026-03-02T10:00:00Z"), "none");
  // Each field is valid by itself, but February has no 30th. This is the one expression here that
  // gets past parsing, and it accounts for the second message looked for below.
  EXPECT_EQ(next_text("0 0 30 2 *", "2026-03-02T10:00:00Z"), "none");
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to parse cron expression 'not a cron'"), std::string::npos);
  EXPECT_NE(text.find("Cron expression parsed but has no future fire time"), std::string::npos);
}

// Signed and out-of-range numbers are refused when the schedule is read,
// naming the field, instead of reaching the day-of-week walk (a negative
// range end once made it loop without end).
TEST(CronSchedule, RefusesSignedAndOutOfRangeNumbersNamingTheField) {
  // The message quotes the field as the user wrote it. For 0-8 it still names the range 1 to 7,
  // which is the schedule's own numbering and not the POSIX one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0 9 * * 5--1", "invalid days of week field '5--1': a value must not be negative"},
      {"0 9 * * -1", "invalid days of week field '-1': a value must not be negative"},
      {"0 9 * * 1--7", "invalid days of week field '1--7': a value must not be negative"},
      {"0 9 * * 5--2147483648", "invalid days of week field '5--2147483648': a value must not be negative"},
      {"0 9 * * 0-8", "invalid days of week field '0-8': value out of range 1 to 7"},
      {"0 9 * * 5-1/-1", "invalid days of week field '5-1/-1': a step must be a whole number of at least 1"},
      {"0 --3 * * *", "invalid hours field '--3': a value must not be negative"},
      {"0 1--3 * * *", "invalid hours field '1--3': a value must not be negative"},
      {"0 9 +1 * *", "invalid days of month field '+1': unknown value"},
      {"0 0 9 * * 5--1", "invalid days of week field '5--1': a value must not be negative"},
      {"0 0 9 * * 5--1 *", "invalid days of week field '5--1': a value must not be negative"},
      {"0 0 9 * * * 1969-2000", "invalid years field '1969-2000': value out of range 1970 to 2100"},
  };
  for (const auto& [expression, error] : cases) {
    const auto parsed = parse_schedule(expression);
    ASSERT_FALSE(parsed.has_value()) << expression;
    EXPECT_EQ(parsed.error(), error) << expression;
  }
  // One bad item leaves the whole list unshifted, so 1 and 3 stay too and the later error can
  // quote the original text.
  EXPECT_EQ(remap_posix_dow_to_cron("5--1"), "5--1");
  EXPECT_EQ(remap_posix_dow_to_cron("1,5--1,3"), "1,5--1,3");
  testing::LogCapture log(log::Level::Warn);
  EXPECT_EQ(next_text("0 9 * * 5--1", "2026-03-02T10:00:00Z"), "none");
  EXPECT_NE(log.text().find("Failed to parse cron expression '0 9 * * 5--1': invalid days of week field"),
            std::string::npos);
}

TEST(CronSchedule, ReadsTheThreeFormsAlike) {
  // Friday is 5 in the POSIX forms and 6 in the seven-field form, so it is the last day of both
  // 1-5 and 2-6 and all three fire that same morning.
  const auto start = std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(2026) / 3 / 6));  // a Friday
  for (std::string_view expression : {"0 9 * * 1-5", " 0 0 9 * * 1-5 ", "0 0 9 * * 2-6 *"}) {
    const auto parsed = parse_schedule(expression);
    ASSERT_TRUE(parsed.has_value()) << expression << ": " << parsed.error();
    EXPECT_EQ(parsed->first_at_or_after(start), start + std::chrono::hours(9)) << expression;
  }
  EXPECT_FALSE(parse_schedule(std::string(kMaxExpressionBytes + 1, ' ')).has_value());
}

TEST(CronNextFire, OverlongExpressionIsRefused) {
  EXPECT_FALSE(CronExpression::parse(std::string(kMaxExpressionBytes + 1, '*')));
}

}  // namespace
}  // namespace corvexa::core::cron
