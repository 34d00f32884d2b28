// The quota headers of a provider answer read into five buckets, the warning
// test and the report layout.

#include <gtest/gtest.h>

#include "llm/rate_limit_snapshot.h"

namespace corvexa::llm {
namespace {

using core::http::Headers;

// Fixed reference time, 07:00 UTC on that day; the absolute reset times in the tests below are
// measured against it, so 07:01:00Z reads as 60 seconds.
const auto kNow = std::chrono::sys_days(std::chrono::year(2026) / 10 / 21) + std::chrono::hours(7);

TEST(RateLimitSnapshot, RendersTheFixedLayoutWithWarnings) {
  // The names mix upper and lower case on purpose, because lookup must ignore case. Requests come
  // to 400 of 500 used, which is 80.0% and 16 of 20 bar cells; tokens come to 170000 of 200000,
  // which is 85.0% and 17 cells.
  const Headers headers = {{"x-ratelimit-limit-requests", "500"},   {"x-ratelimit-remaining-requests", "100"},
                           {"x-ratelimit-reset-requests", "30"},    {"X-RateLimit-Limit-Tokens", "200000"},
                           {"x-ratelimit-remaining-tokens", "30000"}, {"x-ratelimit-reset-tokens", "75.5"}};
  const auto snapshot = RateLimitSnapshot::from_headers(headers);
  ASSERT_TRUE(snapshot);
  // Only the token bucket causes this: requests sit at exactly 80%, which is not yet above the
  // threshold, so the report ends with a single warning line.
  EXPECT_TRUE(snapshot->has_warning());
  // Time left counts down from the capture; pin it for an exact layout.
  RateLimitSnapshot pinned = *snapshot;
  // Displayed seconds are cut, not rounded, so a reset of 30 would already show 29s a moment after
  // capture. The extra half second keeps it at 30s as long as the test reaches display() within
  // that time.
  for (auto* b : {&pinned.requests_per_minute, &pinned.tokens_per_minute}) b->reset_after_secs += 0.5;
  EXPECT_EQ(pinned.display(),
            "Rate Limits:\n"
            "  Requests/min   [\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
            "\u2588\u2588\u2591\u2591\u2591\u2591]  80.0%  400/500 used  (100 left, resets in 30s)\n"
            "  Requests/hr    (no data)\n"
            "  Tokens/min     [\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
            "\u2588\u2588\u2588\u2591\u2591\u2591]  85.0%  170.0K/200.0K used  (30.0K left, resets in 1m 15s)\n"
            "  Tokens/hr      (no data)\n"
            "  Input tok/min  (no data)\n"
            "\n"
            "  \u26a0  Tokens/min at 85% \u2014 resets in 1m 15s");
}

TEST(RateLimitSnapshot, OnlyRateLimitHeadersMakeASnapshot) {
  EXPECT_FALSE(RateLimitSnapshot::from_headers({{"content-type", "application/json"}}));
  // An unknown name with the rate limit prefix is enough to produce a snapshot, but it fills no
  // bucket. With no warnings, the report ends after its last row without a trailing newline.
  const auto odd = RateLimitSnapshot::from_headers({{"x-ratelimit-something-else", "1"}});
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->has_warning());
  EXPECT_EQ(odd->display(),
            "Rate Limits:\n  Requests/min   (no data)\n  Requests/hr    (no data)\n  Tokens/min     (no data)\n"
            "  Tokens/hr      (no data)\n  Input tok/min  (no data)");
}

TEST(RateLimitSnapshot, ReadsCountsFirstValueWinsAndAnthropicTakeover) {
  struct Case {
    std::string value;
    std::uint64_t expected;
  };
  // Outer spaces and a leading plus are accepted. A sign below zero, an inner space, a fraction or
  // a word gives 0, and so does a number one past the 64-bit maximum, which is not clamped.
  const Case counts[] = {{" 42 ", 42}, {"+42", 42},  {"-1", 0},     {"4 2", 0},
                         {"42.0", 0},  {"abc", 0},   {"18446744073709551615", 18446744073709551615ULL},
                         {"18446744073709551616", 0}};
  for (const auto& c : counts) {
    const auto s = RateLimitSnapshot::from_headers({{"x-ratelimit-limit-requests", c.value}});
    // The header's presence makes the snapshot, even when its value cannot be read.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->requests_per_minute.limit, c.expected) << c.value;
  }
  // Both token names are the same header once case is ignored, so the first value, 10, must stay.
  // The control character in the third value must not disturb the other buckets.
  const auto repeated = RateLimitSnapshot::from_headers(
      {{"x-ratelimit-limit-tokens", "10"}, {"X-RATELIMIT-LIMIT-TOKENS", "20"}, {"x-ratelimit-limit-requests-1h", "\x01"}});
  EXPECT_EQ(repeated->tokens_per_minute.limit, 10u);

  // A nonzero Anthropic limit replaces the generic one for the same bucket, so 50 wins over 100.
  const Headers anthropic = {{"x-ratelimit-limit-requests", "100"},
                             {"anthropic-ratelimit-requests-limit", "50"},
                             {"anthropic-ratelimit-requests-remaining", "5"},
                             {"anthropic-ratelimit-input-tokens-limit", "9000"}};
  const auto a = RateLimitSnapshot::from_headers(anthropic);
  EXPECT_EQ(a->requests_per_minute.limit, 50u);
  EXPECT_EQ(a->requests_per_minute.remaining, 5u);
  EXPECT_EQ(a->input_tokens_per_minute.limit, 9000u);
  // A zero Anthropic limit does not take over, so the generic 100 remains.
  const auto zero = RateLimitSnapshot::from_headers({{"x-ratelimit-limit-requests", "100"},
                                                     {"anthropic-ratelimit-requests-limit", "0"}});
  EXPECT_EQ(zero->requests_per_minute.limit, 100u);
}

TEST(RateLimitSnapshot, ReadsResetTimesInEveryForm) {
  struct Case {
    std::string value;
    double expected;
  };
  // Plain seconds need digits on both sides of a decimal point. Durations need the PT prefix in
  // either case, units in descending order, and a fraction only in the last part. Unreadable and
  // past times both give 0. An offset is taken off first: 08:01 at +01:00 is 07:01 UTC, 60 seconds
  // after kNow.
  const Case cases[] = {
      {"20", 20.0},
      {"0.5", 0.5},
      {".5", 0.0},
      {"5.", 0.0},
      {"PT1M30S", 90.0},
      {"pt1.5h", 5400.0},
      {"PT1.5M30S", 0.0},
      {"PT30S1M", 0.0},
      {"PT5", 0.0},
      {"PT", 0.0},
      {"6m0s", 0.0},
      {"2026-10-21T07:01:00Z", 60.0},
      {"2026-10-21T08:01:00+01:00", 60.0},
      {"2026-10-21T07:01:00+01:00", 0.0},  // an hour earlier: past
      {"2026-10-21T07:00:60Z", 0.0},
      {"2026-10-21T07:01:00+24:00", 0.0},
      {"Wed, 21 Oct 2026 07:02:00 GMT", 120.0},
      {"Wed, 21 Oct 2026 07:02:00 UTC", 0.0},
      {"wed, 21 Oct 2026 07:02:00 GMT", 0.0},
      // Resets beyond the ceiling on every provider wait are held to it.
      {"86400", 86'400.0},
      {"86400.5", 86'400.0},
      {"99999999999999999999", 86'400.0},
      {"PT25H", 86'400.0},
      {"2300-01-01T00:00:00Z", 86'400.0},
      {"9999-12-31T23:59:59.999-23:59", 86'400.0},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 86'400.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(read_reset_value(c.value, kNow), c.expected) << c.value;
}

TEST(RateLimitSnapshot, CalendarHelpers) {
  EXPECT_EQ(days_since_epoch(1970, 1, 1), 0);
  EXPECT_EQ(days_since_epoch(1969, 12, 31), -1);
  // 30 years of 365 days plus 7 leap days make 10957 for 1 January 2000; January and February of
  // that leap year add 60, giving 11017.
  EXPECT_EQ(days_since_epoch(2000, 3, 1), 11017);
  // Century years are leap only when divisible by 400, so 2000 has a 29 February and 1900 does
  // not.
  EXPECT_TRUE(days_since_epoch(2000, 2, 29));
  EXPECT_FALSE(days_since_epoch(1900, 2, 29));
  EXPECT_FALSE(days_since_epoch(2026, 13, 1));
  EXPECT_EQ(month_name_to_num("Dec"), 12);
  EXPECT_FALSE(month_name_to_num("DEC"));
  // The sign covers hours and minutes together: -(5 * 3600 + 30 * 60) = -19800. The colon is
  // required.
  EXPECT_EQ(parse_tz_offset("-05:30"), -19800.0);
  EXPECT_FALSE(parse_tz_offset("+0530"));
}

TEST(RateLimitSnapshot, WarningThresholdAndFormatting) {
  // Fills a single bucket, so the answer of has_warning() depends on these two numbers alone.
  const auto warns = [](std::uint64_t limit, std::uint64_t remaining) {
    RateLimitSnapshot s;
    s.tokens_per_hour.limit = limit;
    s.tokens_per_hour.remaining = remaining;
    return s.has_warning();
  };
  EXPECT_FALSE(warns(100, 20));  // exactly 80 % used
  EXPECT_TRUE(warns(100, 19));
  EXPECT_TRUE(warns(100, 150));
  // A zero limit means there is no quota to measure, so no share is computed and no warning given.
  EXPECT_FALSE(warns(0, 0));

  EXPECT_EQ(fmt_count(999), "999");
  EXPECT_EQ(fmt_count(1000), "1.0K");
  // The unit is picked before rounding: 999999 is below a million, so it is shown in thousands,
  // and 999.999 rounds to 1000.0.
  EXPECT_EQ(fmt_count(999'999), "1000.0K");
  EXPECT_EQ(fmt_count(1'500'000), "1.5M");
  EXPECT_EQ(fmt_seconds(59.9), "59s");
  EXPECT_EQ(fmt_seconds(60), "1m");
  EXPECT_EQ(fmt_seconds(61), "1m 1s");
  EXPECT_EQ(fmt_seconds(3600), "1h");
  // From one hour upwards seconds are dropped and zero minutes left out, so 59 seconds past the
  // hour still shows 1h.
  EXPECT_EQ(fmt_seconds(3659), "1h");
  EXPECT_EQ(fmt_seconds(3660), "1h 1m");
  EXPECT_EQ(fmt_seconds(-3), "0s");
  // The value is held at the 64-bit maximum, 18446744073709551615 seconds; divided by 3600 that
  // gives these hours, with 15 seconds left over and dropped.
  EXPECT_EQ(fmt_seconds(1e38), "5124095576030431h");  // saturates instead of overflowing

  RateLimitSnapshot bar;
  bar.requests_per_minute.limit = 1000;
  bar.requests_per_minute.remaining = 975;  // 2.5 %: half a cell rounds up
  bar.requests_per_minute.captured_at = std::chrono::steady_clock::now();
  // 2.5% of 20 cells is 0.5, so exactly one filled cell must be followed by an empty one.
  EXPECT_NE(bar.display().find("[\u2588\u2591"), std::string::npos);
  bar.requests_per_minute.remaining = 2000;
  // A filled cell right before the closing bracket means the whole bar is full.
  EXPECT_NE(bar.display().find("\u2588]"), std::string::npos);
  EXPECT_NE(bar.display().find("Requests/min at 100% \u2014"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::llm
