// The routers' pure decisions: the profile router's complexity estimate and
// profile match, and the tier router's score.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/catalog/model_router.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

TEST(ModelRouter, ComplexityEstimate) {
  const struct {
    std::string text;
    float expected;
  } cases[] = {
      {"ping", 0.0f},
      {"please refactor and debug the deploy pipeline for the build", 0.32f},
      {"list and count and check and echo these", 0.0f},
      {"design the architecture", 0.06f},
  };
  // Values such as 0.32 and 0.06 have no exact binary form, so the check allows a small tolerance.
  // The two zero cases show that neither a short text nor a row of simple verbs raises the
  // estimate.
  for (const auto& c : cases) EXPECT_NEAR(estimate_complexity(c.text), c.expected, 1e-6) << c.text;
}

TEST(ModelRouter, WordSetSplitsOnPunctuationAndKeepsHyphens) {
  // The accented letter takes more than one byte in UTF-8, and none of its bytes may act as a
  // separator, or the word would fall apart.
  const auto words = word_set("multi-step plan, then déploy.");
  EXPECT_TRUE(words.contains("multi-step"));
  EXPECT_TRUE(words.contains("plan"));
  EXPECT_TRUE(words.contains("déploy"));
  EXPECT_FALSE(words.contains("plan,"));
}

types::ModelProfile profile(std::string name, std::set<std::string, std::less<>> tags, types::CostTier tier,
                            std::uint32_t priority = 0) {
  types::ModelProfile p;
  p.name = std::move(name);
  p.tags = std::move(tags);
  p.provider = "p";
  // This reads p.name because the parameter was moved from above and no longer holds the name.
  p.model = "m-" + p.name;
  p.cost_tier = tier;
  p.priority = priority;
  return p;
}

TEST(ModelRouter, MatchProfile) {
  ProfileCatalog catalog;
  catalog.profiles = {profile("cheapo", {"list"}, types::CostTier::Cheap),
                      profile("coder", {"code", "debug"}, types::CostTier::Expensive, 5),
                      profile("helper", {"code"}, types::CostTier::Expensive, 1)};
  // These words hit two tags of coder (code and debug), one of helper and none of cheapo.
  const auto words = word_set("debug this code");
  // High score: no tier cap, most tag hits wins.
  auto high = match_profile(catalog, std::nullopt, words, 0.9f, 0.3f, std::nullopt);
  ASSERT_EQ(high.decision, RouteDecision::Matched);
  EXPECT_EQ(high.profile->name, "coder");
  // Low score caps at the cheapest tier: nothing eligible hits, no fallback.
  EXPECT_EQ(match_profile(catalog, std::nullopt, words, 0.1f, 0.3f, std::nullopt).decision,
            RouteDecision::NoCandidate);
  // The fallback is taken although none of its tags hit, because its tier is within the cap. The
  // next check names coder, which is above the cap, and gets no candidate: the cap binds the
  // fallback too.
  EXPECT_EQ(match_profile(catalog, std::nullopt, words, 0.1f, 0.3f, std::string("cheapo")).profile->name, "cheapo");
  EXPECT_EQ(match_profile(catalog, std::nullopt, words, 0.1f, 0.3f, std::string("coder")).decision,
            RouteDecision::NoCandidate);
  types::RadurRouterOverride fixed;
  fixed.fixed = true;
  // A fixed override ends the decision before matching, even with a score and words that gave
  // coder above.
  EXPECT_EQ(match_profile(catalog, fixed, words, 0.9f, 0.3f, std::nullopt).decision, RouteDecision::Bypassed);
  types::RadurRouterOverride narrowed;
  // The allowed list is applied before the hits are compared, so helper wins with one hit while
  // coder, with two, is left out.
  narrowed.allowed_profiles = {"helper"};
  EXPECT_EQ(match_profile(catalog, narrowed, words, 0.9f, 0.3f, std::nullopt).profile->name, "helper");
}

// The base is the total length divided by four, rounded down: 399 gives 99. Lengths are summed
// first, so 3 + 1 characters give 1, not 0 + 0. The fourth text is 3 + 386 + 8 + 2 = 399 long and
// gets 60 more for its code markers. Twelve messages of four characters give 12, plus 15 * 12 -
// 150 = 30, so 42.
TEST(ModelRouter, TierScore) {
  const struct {
    std::vector<std::string> messages;
    std::uint64_t expected;
  } cases[] = {
      {{}, 0},
      {{std::string(399, 'x')}, 99},
      {{std::string(400, 'x')}, 100},
      {{"fn " + std::string(386, 'x') + " return " + "ab"}, 99 + 60},
      {{"```", "x"}, 1},  // markers count in the last message only
      {std::vector<std::string>(12, "abcd"), 12 + 15 * 12 - 150},
  };
  for (const auto& c : cases) EXPECT_EQ(tier_complexity_score(c.messages), c.expected);
}

}  // namespace
}  // namespace corvexa::runtime
