// The retry policy shared by the drivers: growth, cap and hint of the waits,
// the attempt budget, and a wait that ends when the call is cancelled.

#include <gtest/gtest.h>

#include <set>
#include <stop_token>

#include "core/http/http_client.h"
#include "llm/backoff.h"

namespace corvexa::llm {
namespace {

using std::chrono::milliseconds;

TEST(BackOff, WaitsGrowAreCappedAndFollowHints) {
  struct Case {
    std::uint32_t n;
    milliseconds base;
    milliseconds hint;
    milliseconds least;  // the wait before its jitter (at most half more)
  };
  const Case cases[] = {
      {1, kRetryBaseDelay, {}, milliseconds(2000)},
      {2, kRetryBaseDelay, {}, milliseconds(4000)},
      {3, kRetryBaseDelay, {}, milliseconds(8000)},
      {40, kRetryBaseDelay, {}, kMaxExponentialDelay},
      {1, kRetryBaseDelay, milliseconds(7000), milliseconds(7000)},
      {1, kRetryBaseDelay, milliseconds(900'000), kMaxHintDelay},
      {1, milliseconds(1500), {}, milliseconds(1500)},
      {0, kRetryBaseDelay, {}, milliseconds(2000)},         // attempt 0 counts as attempt 1
      {6, milliseconds(1500), {}, milliseconds(48'000)},
      {7, milliseconds(1500), {}, kMaxExponentialDelay},   // 96 s is over the cap
      {4, kRetryBaseDelay, milliseconds(5000), milliseconds(16'000)},  // a shorter hint is ignored
      {1, kRetryBaseDelay, milliseconds(10'000), milliseconds(10'000)},
      {1, milliseconds(0), milliseconds(0), milliseconds(0)},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 20; ++i) {
      const auto d = jittered_backoff(c.n, c.base, c.hint);
      EXPECT_GE(d, c.least) << c.n;
      if (c.least.count() == 0) {
        EXPECT_EQ(d.count(), 0) << c.n;
      } else {
        EXPECT_LT(d, c.least + c.least / 2) << c.n;
      }
    }
  }
}

TEST(BackOff, CountsAttemptsAndStopsWhenNoneIsLeft) {
  BackOff backoff(2, milliseconds(1));
  const std::stop_token never;
  EXPECT_EQ(backoff.attempt(), 0u);
  EXPECT_TRUE(backoff.wait_then_advance(milliseconds(0), never));
  EXPECT_TRUE(backoff.wait_then_advance(milliseconds(0), never));
  EXPECT_EQ(backoff.attempt(), 2u);
  EXPECT_FALSE(backoff.can_retry());
  EXPECT_FALSE(backoff.wait_then_advance(milliseconds(0), never));
  EXPECT_EQ(backoff.attempt(), 2u);
  const auto first = BackOff(3).next_delay();
  EXPECT_GE(first, kRetryBaseDelay);
}

TEST(BackOff, AWaitPastTheTimeBudgetIsNotWaited) {
  const std::stop_token never;
  BackOff backoff(10, milliseconds(1), RetryClock::now() + std::chrono::hours(1));
  EXPECT_TRUE(backoff.fits(milliseconds(1000)));
  EXPECT_FALSE(backoff.fits(std::chrono::hours(2)));
  // Refused at once, attempts left or not.
  EXPECT_FALSE(backoff.wait_then_advance(std::chrono::hours(2), never));
  EXPECT_EQ(backoff.attempt(), 0u);
  BackOff spent(10, milliseconds(1), RetryClock::now() - milliseconds(1));
  EXPECT_FALSE(spent.can_retry());
  // Without a deadline of its own a call still has the default budget.
  EXPECT_FALSE(BackOff(10).fits(kRetryTimeBudget + std::chrono::seconds(1)));
}

TEST(BackOff, ACancelledWaitEndsAtOnceWithoutAdvancing) {
  std::stop_source source;
  source.request_stop();
  BackOff backoff(3);
  EXPECT_FALSE(backoff.wait_then_advance(milliseconds(60'000), source.get_token()));
  EXPECT_EQ(backoff.attempt(), 0u);
  EXPECT_FALSE(sleep_unless_stopped(milliseconds(60'000), source.get_token()));
  EXPECT_TRUE(sleep_unless_stopped(milliseconds(1), std::stop_token{}));
}

TEST(BackOff, WaitsDrawnInOneInstantStillDiffer) {
  std::set<long long> seen;
  for (int i = 0; i < 50; ++i) seen.insert(jittered_backoff(1, milliseconds(60'000), {}).count());
  EXPECT_GT(seen.size(), 10u);
}

TEST(BackOff, TransportFailuresWorthRetrying) {
  using core::http::HttpError;
  using K = core::http::HttpErrorKind;
  struct Case {
    HttpError error;
    bool retryable;
  };
  const Case cases[] = {
      {{K::Timeout, "whatever"}, true},
      {{K::Connect, "Connection refused"}, true},
      {{K::Transfer, "send failure"}, true},
      {{K::Redirect, "too many redirects"}, false},
      {{K::Redirect, "connection reset by peer"}, true},  // the text looks transient
      {{K::InvalidRequest, "bad URL"}, false},
      {{K::TooLarge, "body too large"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(transport_error_is_retryable(c.error), c.retryable) << c.error.display();
}

}  // namespace
}  // namespace corvexa::llm
