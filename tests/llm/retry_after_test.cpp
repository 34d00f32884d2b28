// Reading a server's Retry-After: whole seconds, HTTP dates, and every
// unreadable form falling back to the caller's default.

#include <gtest/gtest.h>

#include "llm/retry_after.h"

namespace corvexa::llm {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

const auto kNow = std::chrono::sys_days(std::chrono::year(2026) / 10 / 21) + std::chrono::hours(7) +
                  std::chrono::minutes(28);  // Wed, 21 Oct 2026 07:28:00 GMT

nanoseconds read(std::string value, std::uint64_t default_ms = 5000) {
  return parse_retry_after({{"Retry-After", std::move(value)}}, default_ms, kNow);
}

TEST(RetryAfter, ReadsSecondsAndHttpDates) {
  struct Case {
    std::string value;
    nanoseconds expected;
  };
  const Case cases[] = {
      {"120", seconds(120)},
      {"  120\t", seconds(120)},
      {"+30", seconds(30)},
      {"0", seconds(0)},
      {"86400", seconds(86'400)},
      {"86401", kMaxProviderWait},
      {"3153600000", kMaxProviderWait},  // a century
      {"Wed, 21 Oct 2026 07:29:00 GMT", seconds(60)},
      {"21 Oct 2026 07:29:30 +0000", seconds(90)},
      {"Wed, 21 Oct 2026 09:29:00 +0200", seconds(60)},
      {"Wed, 21 Oct 2026 07:00:00 GMT", seconds(0)},  // past: zero, not the default
      {"Wed, 21 Oct 2026 07:28:00 GMT", seconds(0)},
      {"-5", seconds(5)},
      {"1.5", seconds(5)},
      {"abc", seconds(5)},
      {"18446744073709551616", seconds(5)},  // beyond 64 bits
      {"", seconds(5)},
      {"   ", seconds(5)},
      {"12\xC3\xA9", seconds(5)},                        // a byte above 0x7E
      {"Wed, 21 Oct 2026 07:29:00 GMT junk", seconds(5)},  // trailing text
      {"Wed, 32 Oct 2026 07:29:00 GMT", seconds(5)},
      {"Wed, 21 oct 2026 07:29:00 GMT", seconds(5)},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.value), c.expected) << "'" << c.value << "'";
}

// Dates are compared in seconds, so one outside the nanosecond range (1678
// to 2262) neither overflows nor wraps to a short or absurd wait; any date beyond the
// ceiling gives the ceiling, and the fraction of `now` still counts.
TEST(RetryAfter, FarDatesAreHeldToTheCeiling) {
  struct Case {
    std::string value;
    nanoseconds expected;
  };
  const Case cases[] = {
      {"Thu, 22 Oct 2026 07:28:00 GMT", kMaxProviderWait},
      {"Thu, 22 Oct 2026 07:27:59 GMT", kMaxProviderWait - seconds(1)},
      {"Thu, 22 Oct 2026 07:28:01 GMT", kMaxProviderWait},
      {"Fri, 21 Oct 2261 07:28:00 GMT", kMaxProviderWait},
      {"Sun, 01 Jan 2263 00:00:00 GMT", kMaxProviderWait},
      {"Fri, 01 Jan 2300 00:00:00 GMT", kMaxProviderWait},
      {"Mon, 01 Jan 2827 00:00:00 GMT", kMaxProviderWait},
      {"Fri, 31 Dec 9999 23:59:60 -9959", kMaxProviderWait},
      {"Mon, 01 Jan 1900 00:00:00 +9959", seconds(0)},
      {"Mon, 01 Jan 0001 00:00:00 GMT", seconds(0)},  // before the nanosecond range too
      {"01 Jan 00 00:00 GMT", seconds(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.value), c.expected) << "'" << c.value << "'";
  const auto later = kNow + std::chrono::milliseconds(500);
  EXPECT_EQ(parse_retry_after({{"Retry-After", "Wed, 21 Oct 2026 07:29:00 GMT"}}, 0, later),
            std::chrono::milliseconds(59'500));
  EXPECT_EQ(parse_retry_after({{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, 0, later), nanoseconds::zero());
}

TEST(RetryAfter, AbsentHeaderGivesTheDefaultAndNamesIgnoreCase) {
  EXPECT_EQ(parse_retry_after({{"content-type", "text/plain"}}, 250, kNow), std::chrono::milliseconds(250));
  EXPECT_EQ(parse_retry_after({}, 0, kNow), nanoseconds::zero());
  EXPECT_EQ(parse_retry_after({{"RETRY-AFTER", "7"}}, 0, kNow), seconds(7));
  // A wait beyond the nanosecond range is held to the ceiling, not wrapped.
  EXPECT_EQ(read("18446744073709551615"), kMaxProviderWait);
  EXPECT_EQ(parse_retry_after({}, 18'446'744'073'709'551'615ULL, kNow), nanoseconds::max());
  EXPECT_EQ(saturating_millis(nanoseconds::max()), 9'223'372'036'854ULL);
  EXPECT_EQ(saturating_millis(seconds(7)), 7000u);
}

}  // namespace
}  // namespace corvexa::llm
