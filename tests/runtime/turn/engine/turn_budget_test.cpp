// The per-turn token budget: what counts as spent, when it is used up, and
// when the next call would likely pass it.

#include "runtime/turn/engine/turn_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvexa::runtime {
using namespace corvexa::runtime::turn::engine;
namespace {

// Every usage carries 7 cache creation tokens, so a sum that included them would miss each
// expected value, for example 117 instead of 110.
llm::TokenUsage usage(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read = 0) {
  llm::TokenUsage u;
  u.input_tokens = input;
  u.output_tokens = output;
  u.cache_read_input_tokens = cache_read;
  u.cache_creation_input_tokens = 7;  // never counted
  return u;
}

TEST(TurnBudget, SpentTokensLeaveOutCacheReads) {
  struct Case {
    std::string what;
    llm::TokenUsage usage;
    std::uint64_t want;
  };
  // Cache reads come off the input alone: 100 - 30 + 10 = 80. With 30 reads against 20 input the
  // difference stops at 0 instead of wrapping around, leaving the 10 output tokens.
  const std::vector<Case> cases = {
      {"input and output", usage(100, 10), 110},
      {"cache reads are not spent", usage(100, 10, 30), 80},
      {"more cache reads than input leave the output", usage(20, 10, 30), 10},
      {"the sum saturates", usage(UINT64_MAX, 5), UINT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(spent_tokens(c.usage), c.want) << c.what;
}

TEST(TurnBudget, UsedUpOnlyAboveTheLimit) {
  struct Case {
    std::string what;
    std::optional<std::uint64_t> limit;
    llm::TokenUsage total;
    bool want;
  };
  // The comparison is strict: 90 + 10 meets a limit of 100 and is still allowed, 90 + 11 is not.
  const std::vector<Case> cases = {
      {"no limit", std::nullopt, usage(1'000'000, 1), false},
      {"at the limit", 100, usage(90, 10), false},
      {"above the limit", 100, usage(90, 11), true},
      {"a limit of 0 is passed by any spend", 0, usage(0, 1), true},
  };
  for (const Case& c : cases) {
    TurnBudget budget(c.limit);
    // This call must come first, since the two getters below report what it recorded. The spend
    // stays 0 as long as the limit has not been passed.
    EXPECT_EQ(budget.exceeded_by(c.total), c.want) << c.what;
    EXPECT_EQ(budget.exceeded(), c.want) << c.what;
    EXPECT_EQ(budget.spent_at_stop(), c.want ? spent_tokens(c.total) : 0) << c.what;
  }
  // Once passed it stays passed, and the latest spend is the one reported.
  TurnBudget budget(100);
  EXPECT_TRUE(budget.exceeded_by(usage(101, 0)));
  EXPECT_TRUE(budget.exceeded_by(usage(150, 0)));
  EXPECT_EQ(budget.spent_at_stop(), 150U);
  // The return value judges just the total passed in, while exceeded() remembers that the limit
  // was passed before.
  EXPECT_FALSE(budget.exceeded_by(usage(50, 0)));
  EXPECT_TRUE(budget.exceeded());
}

TEST(TurnBudget, TheNextCallIsEstimatedFromTheLast) {
  struct Case {
    std::string what;
    std::optional<std::uint64_t> limit;
    llm::TokenUsage total;
    llm::TokenUsage last;
    std::optional<BudgetProjection> want;
  };
  // The estimate is the last call's spend, but at least kMinNextCallEstimate. The large call gives
  // 7,000 - 200 + 500 = 7,300, and 3,000 + 7,300 passes 10,000. A spend of 5,904 leaves 4,096,
  // which is still enough room; 6,000 leaves too little. A limit of 0 gives no projection here,
  // although exceeded_by treats it as passed by any spend.
  const std::vector<Case> cases = {
      {"no limit", std::nullopt, usage(9'000, 0), usage(9'000, 0), std::nullopt},
      {"a limit of 0 is never near", 0, usage(9'000, 0), usage(9'000, 0), std::nullopt},
      {"room for the least estimate", 10'000, usage(5'000, 0), usage(100, 0), std::nullopt},
      {"exactly at the limit is room", 10'000, usage(5'904, 0), usage(100, 0), std::nullopt},
      {"the least estimate passes it", 10'000, usage(6'000, 0), usage(100, 0),
       BudgetProjection{6'000, kMinNextCallEstimate}},
      {"a large last call is the estimate", 10'000, usage(3'000, 0), usage(7'000, 500, 200),
       BudgetProjection{3'000, 7'300}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TurnBudget(c.limit).next_call_passes(c.total, c.last), c.want) << c.what;
  }
}

}  // namespace
}  // namespace corvexa::runtime
