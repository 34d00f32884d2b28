// The prompt-cache strategy text: parsing, normalising and the refusal text.

#include "types/model/prompt_cache_strategy.h"

#include <gtest/gtest.h>

#include "core/serde/serde.h"
#include "types/model/reasoning_echo_policy.h"

namespace corvexa::types {
namespace {

// Parsing trims the ends, ignores case and reads the number as a value, so to_string() gives one
// spelling for equal strategies: " System_And_07 " becomes "system_and_7", and "+3" becomes "3".
TEST(PromptCacheStrategy, ParsesAndNormalises) {
  // N runs from 0 to 255, with both ends tested here. The last row starts with a no-break space,
  // so trimming has to cover more than ASCII blanks.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"disabled", "disabled"},         {"DISABLED", "disabled"},          {"system_only", "system_only"},
      {" System_And_07 ", "system_and_7"}, {"system_and_+3", "system_and_3"}, {"system_and_0", "system_and_0"},
      {"system_and_255", "system_and_255"}, {"\u00a0system_only\t", "system_only"},
  };
  for (const auto& [text, normal] : cases) {
    auto parsed = PromptCacheStrategy::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->to_string(), normal);
  }
  EXPECT_EQ(PromptCacheStrategy::parse("system_and_3"), PromptCacheStrategy::system_and(3));
}

// 256 is one past the range. A single plus sign is accepted before the number, but a lone plus, a
// double one, a minus or trailing letters are not.
TEST(PromptCacheStrategy, RefusesOtherTexts) {
  for (const std::string_view text :
       {"", "system-only", "system_only_3", "system_and_", "system_and_256", "system_and_+", "system_and_-1",
        "system_and_3x", "system_and_++3"}) {
    EXPECT_FALSE(PromptCacheStrategy::parse(text).has_value()) << text;
  }
  const auto error = PromptCacheStrategy::parse("  Sys\"x ").error();
  // The error keeps the text trimmed but in its original case. The quote inside it is escaped only
  // by display().
  EXPECT_EQ(error.text, "Sys\"x");
  EXPECT_EQ(error.display(),
            "invalid prompt_cache.strategy value \"Sys\\\"x\": expected \"disabled\", \"system_only\", or "
            "\"system_and_N\" where N is a non-negative integer (e.g. \"system_and_3\")");
}

// In a record the strategy is a plain JSON string that goes through the same parser, so case and
// outer blanks are forgiven and a refusal carries the same message.
TEST(PromptCacheStrategy, TextFormInRecords) {
  EXPECT_EQ(serde::to_json(PromptCacheStrategy::system_and(3)), R"("system_and_3")");
  EXPECT_EQ(serde::from_json<PromptCacheStrategy>(R"(" SYSTEM_ONLY ")").value(), PromptCacheStrategy::system_only());
  EXPECT_EQ(serde::from_json<PromptCacheStrategy>(R"("sometimes")").error().message,
            "invalid prompt_cache.strategy value \"sometimes\": expected \"disabled\", \"system_only\", or "
            "\"system_and_N\" where N is a non-negative integer (e.g. \"system_and_3\")");
}

// Each policy has one exact spelling for reading and writing. Unlike the cache strategy, case is
// not folded, so "Echo" is refused.
TEST(ReasoningEchoPolicy, Spellings) {
  const std::pair<ReasoningEchoPolicy, std::string_view> cases[] = {
      {ReasoningEchoPolicy::None, R"("none")"},
      {ReasoningEchoPolicy::Strip, R"("strip")"},
      {ReasoningEchoPolicy::Echo, R"("echo")"},
      {ReasoningEchoPolicy::EmptyString, R"("empty_string")"},
  };
  for (const auto& [policy, json] : cases) {
    EXPECT_EQ(serde::to_json(policy), json);
    EXPECT_EQ(serde::from_json<ReasoningEchoPolicy>(json).value(), policy);
  }
  EXPECT_FALSE(serde::from_json<ReasoningEchoPolicy>(R"("Echo")").has_value());
}

}  // namespace
}  // namespace corvexa::types
