#include "core/cron.h"

#include <gtest/gtest.h>

#include "core/time.h"
#include "support/log_capture.h"

namespace corvexa::core::cron {
namespace {

Timestamp at(std::string_view text) { return *parse_rfc3339(text); }

std::string next_text(std::string_view expression, std::string_view after) {
  const auto next = next_fire_after(expression, at(after));
  return next ? format_rfc3339(*next) : "none";
}

TEST(CronRemap, PosixDaysBecomeSundayIsOneLists) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1-5", "2,3,4,5,6"}, {"0", "1"},       {"7", "1"},     {"*/2", "1,3,5,7"},  {"1,3", "2,4"},
      {"5-1", "1,2,6,7"},   {"1-7", "1,2,3,4,5,6,7"}, {"MON-FRI", "MON-FRI"}, {"L", "L"},
      {" * ", "*"},         {"?", "?"},       {"8", "8"},     {"1/0", "1/0"}};
  for (const auto& [field, want] : cases) EXPECT_EQ(remap_posix_dow_to_cron(field), want) << field;
}

TEST(CronNextFire, FindsTheFirstMatchAfterTheSearchStart) {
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
  EXPECT_EQ(next_text("0 0 30 2 *", "2026-03-02T10:00:00Z"), "none");
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to parse cron expression 'not a cron'"), std::string::npos);
  EXPECT_NE(text.find("Cron expression parsed but has no future fire time"), std::string::npos);
}

TEST(CronNextFire, OverlongExpressionIsRefused) {
  EXPECT_FALSE(CronExpression::parse(std::string(kMaxExpressionBytes + 1, '*')));
}

}  // namespace
}  // namespace corvexa::core::cron
