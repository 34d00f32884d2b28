// The retry policy shared by the drivers: growth, cap and hint of the waits,
// the attempt budget, and a wait that ends when the call is cancelled.

#include <gtest/gtest.h>

#include <stop_token>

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
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 20; ++i) {
      const auto d = jittered_backoff(c.n, c.base, c.hint);
      EXPECT_GE(d, c.least) << c.n;
      EXPECT_LE(d, c.least + c.least / 2) << c.n;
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

TEST(BackOff, ACancelledWaitEndsAtOnceWithoutAdvancing) {
  std::stop_source source;
  source.request_stop();
  BackOff backoff(3);
  EXPECT_FALSE(backoff.wait_then_advance(milliseconds(60'000), source.get_token()));
  EXPECT_EQ(backoff.attempt(), 0u);
  EXPECT_FALSE(sleep_unless_stopped(milliseconds(60'000), source.get_token()));
  EXPECT_TRUE(sleep_unless_stopped(milliseconds(1), std::stop_token{}));
}

}  // namespace
}  // namespace corvexa::llm
