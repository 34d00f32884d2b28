// The prompt-cache strategy text: parsing, normalising and the refusal text.

#include "types/prompt_cache_strategy.h"

#include <gtest/gtest.h>

namespace corvexa::types {
namespace {

TEST(PromptCacheStrategy, ParsesAndNormalises) {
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

TEST(PromptCacheStrategy, RefusesOtherTexts) {
  for (const std::string_view text :
       {"", "system-only", "system_only_3", "system_and_", "system_and_256", "system_and_+", "system_and_-1",
        "system_and_3x", "system_and_++3"}) {
    EXPECT_FALSE(PromptCacheStrategy::parse(text).has_value()) << text;
  }
  const auto error = PromptCacheStrategy::parse("  Sys\"x ").error();
  EXPECT_EQ(error.text, "Sys\"x");
  EXPECT_EQ(error.display(),
            "invalid prompt_cache.strategy value \"Sys\\\"x\": expected \"disabled\", \"system_only\", or "
            "\"system_and_N\" where N is a non-negative integer (e.g. \"system_and_3\")");
}

}  // namespace
}  // namespace corvexa::types
