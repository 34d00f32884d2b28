/*
 * Checks how schedule texts are read, in two separate ways. An interval reading turns any text
 * into seconds, falling back to 300 with a warning when it can't, while a calendar reading finds
 * the next fire after the current time and the last fire. Refusal is stricter than the interval
 * reading but covers calendar expressions alone. The tests are tables or direct calls that share
 * no state.
 */
#include "kernel/background/schedule_parse.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvexa::kernel::background {
namespace {

TEST(ScheduleParse, IntervalTextsAndCronShapes) {
  const struct {
    std::string_view text;
    std::uint64_t secs;
    // The fallback of 300 equals a valid "every 5m", so only the warning tells the two apart.
    std::string_view warning;  // empty: none
  } cases[] = {
      {"every 30s", 30, ""},
      {"every 5m", 300, ""},
      {"every 2h", 7200, ""},
      {"every 1d", 86400, ""},
      {"EVERY 10M", 600, ""},
      {"every 10 m", 600, ""},
      {"every +5m", 300, ""},
      {"every 0s", 0, ""},
      {"every 0m", 0, ""},
      {"every 18446744073709551615s", 18446744073709551615ull, ""},
      {"every 18446744073709551615m", 300, "Cron interval overflows u64 seconds"},
      {"every 5", 300, "Unparseable cron expression"},
      {"every 5 minutes", 300, "Unparseable cron expression"},
      {"every -5m", 300, "Unparseable cron expression"},
      {"hourly", 300, "Unparseable cron expression"},
      {"* 9 1 1 1", 60, ""},
      {"*/15 * * * *", 900, ""},
      {"*/0 * * * *", 0, ""},
      {"30 * * * *", 3600, ""},
      {"0 9 * * 1", 3600, ""},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row keeps one row's warning from counting for the next.
    testing::LogCapture log(core::log::Level::Warn);
    EXPECT_EQ(parse_cron_to_secs_raw(c.text), c.secs) << c.text;
    const std::string written = log.text();
    if (c.warning.empty()) {
      EXPECT_TRUE(written.empty()) << c.text << ": " << written;
    } else {
      EXPECT_NE(written.find(c.warning), std::string::npos) << c.text << ": " << written;
    }
  }
}

TEST(ScheduleParse, CalendarTextsHaveFiveOrSixFieldsAndNoEveryPrefix) {
  EXPECT_TRUE(is_calendar_schedule("0 9 * * 1"));
  EXPECT_TRUE(is_calendar_schedule("  0 0 9 * * 1 "));
  EXPECT_FALSE(is_calendar_schedule("every 2h"));
  // Five fields, so the count alone would accept it; the prefix rules it out, whatever its case.
  EXPECT_FALSE(is_calendar_schedule("Every 1 2 3 4"));
  EXPECT_FALSE(is_calendar_schedule("daily"));
  EXPECT_FALSE(is_calendar_schedule("0 0 9 * * 1 2027"));
}

TEST(ScheduleParse, NextCalendarFireNeverReturnsAFireAlreadyActedOn) {
  // Dereferenced unchecked, so each text must be valid RFC 3339.
  const auto at = [](std::string_view t) { return *core::parse_rfc3339(t); };
  EXPECT_EQ(next_calendar_fire("0 9 * * *", at("2026-03-02T08:59:30Z"), std::nullopt),
            at("2026-03-02T09:00:00Z"));
  // The current time equals the last fire, so the result must be strictly later: the next day.
  EXPECT_EQ(next_calendar_fire("0 9 * * *", at("2026-03-02T09:00:00Z"), at("2026-03-02T09:00:00Z")),
            at("2026-03-03T09:00:00Z"));
  // A clock set back still moves past the last fire.
  EXPECT_EQ(next_calendar_fire("0 9 * * *", at("2026-03-01T08:00:00Z"), at("2026-03-02T09:00:00Z")),
            at("2026-03-03T09:00:00Z"));
}

// Only a calendar expression that does not parse is refused; an interval
// text keeps its fallback reading and a calendar that never fires again is
// still a valid expression.
TEST(ScheduleParse, RefusesACalendarScheduleThatDoesNotParse) {
  using types::ScheduleMode;
  const struct {
    ScheduleMode schedule;
    // No value means the schedule is accepted.
    std::optional<std::string> refusal;
  } cases[] = {
      {ScheduleMode{ScheduleMode::Periodic{"0 9 * * 5--1"}},
       "Invalid cron schedule '0 9 * * 5--1': invalid days of week field '5--1': a value must not be negative"},
      {ScheduleMode{ScheduleMode::Periodic{"0 0 25 * * *"}},
       "Invalid cron schedule '0 0 25 * * *': invalid hours field '25': value out of range 0 to 23"},
      {ScheduleMode{ScheduleMode::Periodic{"0 9 * * 1-5"}}, std::nullopt},
      {ScheduleMode{ScheduleMode::Periodic{"0 0 30 2 *"}}, std::nullopt},
      {ScheduleMode{ScheduleMode::Periodic{"every 5--1m"}}, std::nullopt},
      {ScheduleMode{ScheduleMode::Periodic{"daily"}}, std::nullopt},
      {ScheduleMode{ScheduleMode::Continuous{}}, std::nullopt},
      {ScheduleMode{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule_refusal(c.schedule), c.refusal);
}

}  // namespace
}  // namespace corvexa::kernel::background
