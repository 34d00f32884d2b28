/*
 * Checks how the token scheduler grants, charges and takes back an agent's tokens. The fixture
 * registers one agent at 1000 tokens an hour; the tests reserve tokens, then settle the
 * reservation with real usage, release it or let it go out of scope. The totals read back through
 * get_usage show whether the counters moved by the right amount.
 */
#include "kernel/metering/radur_scheduler.h"

#include <gtest/gtest.h>

namespace corvexa::kernel {
namespace {

llm::TokenUsage usage(std::uint64_t in, std::uint64_t out, std::uint64_t cache_read = 0) {
  llm::TokenUsage u;
  u.input_tokens = in;
  u.output_tokens = out;
  u.cache_read_input_tokens = cache_read;
  return u;
}

class RadurSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    types::ResourceQuota quota;
    quota.max_llm_tokens_per_hour = 1000;
    scheduler_->register_radur(radur_, quota);
  }
  std::shared_ptr<RadurScheduler> scheduler_ = std::make_shared<RadurScheduler>();
  types::RadurId radur_ = types::RadurId::random();
};

TEST_F(RadurSchedulerTest, BurstLimitCutsThenRefuses) {
  // 0.2 of 1000 per minute.
  auto first = scheduler_->reserve_tokens(radur_, 4096);
  ASSERT_TRUE(first);
  // The burst limit cuts a request to what the minute has left instead of refusing it. Settling
  // books 150 + 60 = 210, so nothing remains to cut the next request to.
  EXPECT_EQ(first->amount(), 200u);
  first->settle(usage(150, 60));
  const auto refused = scheduler_->reserve_tokens(radur_, 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Resource quota exceeded: Token burst limit would be exceeded: 210 tokens already in the last minute (max 200/min)");
  EXPECT_TRUE(scheduler_->reserve_tokens(radur_, 0));
}

TEST_F(RadurSchedulerTest, HourlyCeilingRefusesTheTurnThatWouldPassIt) {
  types::ResourceQuota quota;
  quota.max_llm_tokens_per_hour = 1000;
  quota.burst_ratio = 1.0F;
  scheduler_->register_radur(radur_, quota);
  // Cache reads count against the hour, not against the burst minute.
  scheduler_->reserve_tokens(radur_, 0)->settle(usage(900, 50, 880));
  // The hour refuses instead of cutting: 950 + 100 = 1050 is too much, while 50 lands exactly on
  // 1000 and passes.
  const auto refused = scheduler_->reserve_tokens(radur_, 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Resource quota exceeded: Token limit would be exceeded: 950 + 100 reserved > 1000");
  auto fits = scheduler_->reserve_tokens(radur_, 50);
  ASSERT_TRUE(fits);
  EXPECT_EQ(scheduler_->get_usage(radur_)->total_tokens, 1000u);
  fits->release();
  EXPECT_EQ(scheduler_->get_usage(radur_)->total_tokens, 950u);
}

TEST_F(RadurSchedulerTest, ReservationsGoBackExactlyOnce) {
  {
    auto dropped = scheduler_->reserve_tokens(radur_, 100);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(scheduler_->get_usage(radur_)->total_tokens, 100u);
  }
  EXPECT_EQ(scheduler_->get_usage(radur_)->total_tokens, 0u);
  auto settled = scheduler_->reserve_tokens(radur_, 100);
  // Settling replaces the 100 reserved with the 40 used, so the later release must give nothing
  // back.
  settled->settle(usage(30, 10));
  settled->release();
  EXPECT_EQ(scheduler_->get_usage(radur_)->total_tokens, 40u);
  EXPECT_EQ(scheduler_->get_usage(radur_)->llm_calls, 1u);
  // An agent never registered is never refused and never counted.
  const types::RadurId stranger = types::RadurId::random();
  scheduler_->reserve_tokens(stranger, 1'000'000)->settle(usage(5, 5));
  EXPECT_FALSE(scheduler_->get_usage(stranger));
}

}  // namespace
}  // namespace corvexa::kernel
