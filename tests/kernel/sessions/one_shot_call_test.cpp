/*
 * Checks the helper that puts a single prompt to a model and returns either the reply text or an
 * error text, using a scripted driver for replies and failures and a silent one for the time
 * limit.
 */
#include "kernel/sessions/one_shot_call.h"

#include <gtest/gtest.h>


#include "support/scripted_driver.h"
#include "support/stalled_driver.h"

namespace corvexa::kernel::sessions {
namespace {

using namespace std::chrono_literals;


TEST(OneShotCall, AsksOnceWithATinyBoundedRequest) {
  testing::ScriptedDriver driver({testing::ok("yes")});
  auto answer = one_shot_llm_call(driver, "gpt-4o", "Is this a question?", types::ReasoningEchoPolicy::Strip);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "yes");
  ASSERT_EQ(driver.calls(), 1u);
  const auto request = driver.requests()[0];
  EXPECT_EQ(request.model, "gpt-4o");
  // The request is kept small and repeatable by a fixed token cap, zero temperature, and neither
  // system prompt nor tools.
  EXPECT_EQ(request.sampling.max_tokens, kOneShotMaxTokens);
  EXPECT_EQ(request.sampling.temperature, 0.0F);
  EXPECT_FALSE(request.system);
  EXPECT_TRUE(request.tools.empty());
  EXPECT_EQ(request.reasoning_echo_policy, types::ReasoningEchoPolicy::Strip);
  ASSERT_EQ(request.messages.size(), 1u);
}

TEST(OneShotCall, FailuresAnswerTheirTexts) {
  testing::ScriptedDriver failing({testing::fail(llm::LlmError::http("boom"))});
  auto failed = one_shot_llm_call(failing, "m", "p", types::ReasoningEchoPolicy::None);
  ASSERT_FALSE(failed);
  // Only the prefix is fixed; what follows comes from the driver's error.
  EXPECT_TRUE(failed.error().starts_with("LLM call failed: ")) << failed.error();

  testing::StalledDriver silent;
  // The 50ms limit keeps the test quick. The error text is fixed and does not follow the limit
  // passed in.
  auto late = one_shot_llm_call(silent, "m", "p", types::ReasoningEchoPolicy::None, {}, 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "LLM call timed out (5s)");
}

}  // namespace
}  // namespace corvexa::kernel::sessions
