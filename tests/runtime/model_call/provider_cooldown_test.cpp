/*
 * Steps a per-provider circuit breaker through its states on a clock the tests move by hand.
 * Failures open a cooldown, checks inside it yield a rejection or an occasional probe, and a
 * success closes it again. The breaker reads the time through a callback into the fixture, so
 * adding to the fixture's time is all it takes to let a cooldown run down.
 */
#include "runtime/model_call/provider_cooldown.h"

#include <gtest/gtest.h>

namespace corvexa::runtime {
using namespace corvexa::runtime::model_call;
namespace {

using namespace std::chrono_literals;
using Clock = ProviderCooldown::Clock;

class CooldownTest : public ::testing::Test {
 protected:
  // The clock callback captures the fixture, so a breaker must not outlive the test that made it.
  ProviderCooldown make(CooldownConfig config = {}) {
    return ProviderCooldown(config, [this] { return now_; });
  }
  static bool allowed(const CooldownVerdict& v) { return std::holds_alternative<CooldownVerdict::Allow>(v.value); }
  static bool probe(const CooldownVerdict& v) { return std::holds_alternative<CooldownVerdict::AllowProbe>(v.value); }
  static const CooldownVerdict::Reject* reject(const CooldownVerdict& v) {
    return std::get_if<CooldownVerdict::Reject>(&v.value);
  }

  Clock::time_point now_ = Clock::time_point(100h);
};

TEST_F(CooldownTest, OneFailureProbesThenRejectsThenProbesAgain) {
  auto breaker = make();
  EXPECT_TRUE(allowed(breaker.check("p")));
  breaker.record_failure("p", false);
  EXPECT_TRUE(probe(breaker.check("p")));  // the first check inside the cooldown
  now_ += 10s;
  const auto second = breaker.check("p");
  ASSERT_TRUE(reject(second));
  EXPECT_EQ(reject(second)->reason, "error cooldown (1 errors)");
  // 10 s of the 60 s cooldown are gone, which leaves 50.
  EXPECT_EQ(reject(second)->retry_after_secs, 50u);
  now_ += 20s;  // 30 s since the probe
  EXPECT_TRUE(probe(breaker.check("p")));
  // The last probe was 29.9 s ago, short of the 30 s spacing, so this check is refused. The 0.1 s
  // left is reported as 0 whole seconds.
  now_ += 29s + 900ms;  // 59.9 s into the cooldown
  ASSERT_TRUE(reject(breaker.check("p")));
  EXPECT_EQ(reject(breaker.check("p"))->retry_after_secs, 0u);
  now_ += 1s;  // expired: half-open, every check a probe
  EXPECT_TRUE(probe(breaker.check("p")));
  EXPECT_TRUE(probe(breaker.check("p")));
  breaker.record_success("p");
  EXPECT_TRUE(allowed(breaker.check("p")));
}

TEST_F(CooldownTest, CooldownsGrowAndCap) {
  CooldownConfig config;
  config.probe_enabled = false;
  auto breaker = make(config);
  // Each failure multiplies the wait by five: 60, 300, 1500. The next would be 7500 and is capped
  // at 3600.
  const std::uint64_t expected[] = {60, 300, 1500, 3600, 3600};
  for (std::uint64_t secs : expected) {
    breaker.record_failure("p", false);
    const auto v = breaker.check("p");
    ASSERT_TRUE(reject(v));
    EXPECT_EQ(reject(v)->retry_after_secs, secs);
  }
  // A billing failure after the ordinary ones uses its own schedule at the same exponent, capped.
  breaker.record_failure("p", true);
  const auto v = breaker.check("p");
  ASSERT_TRUE(reject(v));
  // The error count is shared by both kinds of failure, hence 6 in the reason and a wait already
  // at the billing cap.
  EXPECT_EQ(reject(v)->retry_after_secs, 86400u);
  EXPECT_EQ(reject(v)->reason, "billing cooldown (6 errors)");
  // Another provider is untouched.
  EXPECT_TRUE(allowed(breaker.check("q")));
}

}  // namespace
}  // namespace corvexa::runtime
