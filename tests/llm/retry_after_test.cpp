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
      {"3153600000", seconds(3'153'600'000)},  // a century: no cap here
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

TEST(RetryAfter, AbsentHeaderGivesTheDefaultAndNamesIgnoreCase) {
  EXPECT_EQ(parse_retry_after({{"content-type", "text/plain"}}, 250, kNow), std::chrono::milliseconds(250));
  EXPECT_EQ(parse_retry_after({}, 0, kNow), nanoseconds::zero());
  EXPECT_EQ(parse_retry_after({{"RETRY-AFTER", "7"}}, 0, kNow), seconds(7));
  // A wait beyond the nanosecond range saturates instead of wrapping.
  EXPECT_EQ(read("18446744073709551615"), nanoseconds::max());
  EXPECT_EQ(saturating_millis(nanoseconds::max()), 9'223'372'036'854ULL);
  EXPECT_EQ(saturating_millis(seconds(7)), 7000u);
}

}  // namespace
}  // namespace corvexa::llm
