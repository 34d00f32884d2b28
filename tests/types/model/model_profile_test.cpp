// Model profiles and cost tiers, the `[model_router]` section and an agent's
// router override: their readers in every format, their JSON forms and the
// `permits` rule.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "types/config/kernel_config.h"
#include "types/model/model_profile.h"
#include "types/model/router_override.h"

namespace corvexa::types {
namespace {

// A TOML document is a table at its top level, so the list of profiles needs a key to live under,
// here [[profiles]].
struct ProfilesFile {
  std::vector<ModelProfile> profiles;
};

constexpr auto serde_describe(serde::Tag<ProfilesFile>) {
  return serde::record<ProfilesFile>("ProfilesFile", serde::field("profiles", &ProfilesFile::profiles));
}

// Fixes provider and model to the values the tests expect and leaves the remaining members at
// their defaults, so an equality check against it also checks those defaults.
ModelProfile profile(std::string name, CostTier tier) {
  ModelProfile p;
  p.name = std::move(name);
  p.provider = "anthropic";
  p.model = "haiku";
  p.cost_tier = tier;
  return p;
}

// name, provider and model suffice; the unknown key "extra" is ignored. The unset description is
// left out of the JSON, while the empty tags list and the zero priority are still written.
TEST(ModelProfile, MinimalTableTakesDefaultsAndWritesSevenKeys) {
  auto read = serde::from_toml<ProfilesFile>(
      "[[profiles]]\nname = \"quick\"\nprovider = \"anthropic\"\nmodel = \"haiku\"\nextra = 1\n");
  ASSERT_TRUE(read) << read.error().display();
  const ModelProfile& p = read->profiles.at(0);
  EXPECT_EQ(p, profile("quick", CostTier::Medium));
  EXPECT_EQ(serde::to_json(p),
            R"({"name":"quick","tags":[],"provider":"anthropic","model":"haiku","cost_tier":"medium",)"
            R"("priority":0,"max_complexity":1.0})");
}

// The doubled "code" collapses to one tag, and the tags come out sorted. 0.3 is stored as a 32-bit
// float and written as the exact double of that float, hence 0.30000001192092896, unlike the
// temperature of a ModelConfig, which keeps its short form.
TEST(ModelProfile, TagsAreASetAndFloatsWidenExactly) {
  auto read = serde::from_toml<ProfilesFile>(
      "[[profiles]]\nname = \"c\"\nprovider = \"p\"\nmodel = \"m\"\ntags = [\"test\", \"code\", \"code\"]\n"
      "max_complexity = 0.3\ncost_tier = \"cheap\"\ndescription = \"d\"\n");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(serde::to_json(read->profiles.at(0)),
            R"({"name":"c","tags":["code","test"],"provider":"p","model":"m","cost_tier":"cheap","priority":0,)"
            R"("max_complexity":0.30000001192092896,"description":"d"})");
}

TEST(ModelProfile, ReadFailures) {
  // A complete, valid profile, so each failure below can come only from the line appended to it.
  const std::string head = "[[profiles]]\nname = \"c\"\nprovider = \"p\"\nmodel = \"m\"\n";
  struct Case {
    std::string extra;
    std::string needle;
  };
  // The priorities lie just outside the u32 range, at -1 and 2^32. The last row repeats a key
  // already in the head, which TOML itself forbids.
  const Case cases[] = {
      {"cost_tier = \"Cheap\"\n", "unknown variant `Cheap`"},
      {"priority = -1\n", "priority"},
      {"priority = 4294967296\n", "priority"},
      {"name = \"again\"\n", "name"},
  };
  for (const Case& c : cases) {
    auto read = serde::from_toml<ProfilesFile>(head + c.extra);
    ASSERT_FALSE(read) << c.extra;
    // Only a fragment is searched for, because display() adds more around the bare message.
    EXPECT_NE(read.error().display().find(c.needle), std::string::npos) << read.error().display();
  }
  auto missing = serde::from_toml<ProfilesFile>("[[profiles]]\nname = \"c\"\nprovider = \"p\"\n");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `model`"), std::string::npos);
  // An integer is accepted for the float field, so max_complexity = 1 reads as 1.0.
  auto whole = serde::from_toml<ProfilesFile>(head + "max_complexity = 1\n");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->profiles[0].max_complexity, 1.0f);
}

// In TOML a tier is either its name or a table with that name as its single key. A bare number is
// refused here, although MessagePack accepts a variant index.
TEST(CostTier, TomlTableForm) {
  const std::string head = "[[profiles]]\nname = \"c\"\nprovider = \"p\"\nmodel = \"m\"\n";
  auto table = serde::from_toml<ProfilesFile>(head + "cost_tier = { expensive = {} }\n");
  ASSERT_TRUE(table) << table.error().display();
  EXPECT_EQ(table->profiles[0].cost_tier, CostTier::Expensive);
  auto empty = serde::from_toml<ProfilesFile>(head + "cost_tier = {}\n");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().display().find("wanted exactly 1 element, found 0 elements"), std::string::npos)
      << empty.error().display();
  auto number = serde::from_toml<ProfilesFile>(head + "cost_tier = 1\n");
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().display().find("wanted string or table"), std::string::npos) << number.error().display();
}

// Parsing neither trims nor folds case, so " cheap" and "Cheap" both give nullopt.
TEST(CostTier, ParseIsExactAndMsgpackTakesIndices) {
  EXPECT_EQ(parse_cost_tier("cheap"), CostTier::Cheap);
  EXPECT_EQ(parse_cost_tier("expensive"), CostTier::Expensive);
  for (const char* text : {"Cheap", " cheap", "cheap ", ""}) EXPECT_EQ(parse_cost_tier(text), std::nullopt) << text;
  // The byte 01 is the integer 1 and stands for Medium. There are three tiers, so index 3 is out
  // of range. Reordering the tiers would change what stored indices mean.
  EXPECT_EQ(serde::from_msgpack<CostTier>(testing::unhex("01")), CostTier::Medium);
  EXPECT_FALSE(serde::from_msgpack<CostTier>(testing::unhex("03")));
  // The tiers must compare from cheap to expensive, because a budget acts as an upper limit on the
  // tier.
  EXPECT_LT(CostTier::Cheap, CostTier::Medium);
  EXPECT_LT(CostTier::Medium, CostTier::Expensive);
}

// A missing section, an empty one and a partly filled one go through the same defaults, so setting
// enabled alone leaves the path and the threshold as they were.
TEST(ModelRouterConfig, DefaultsFromAbsentOrPartialSection) {
  auto none = serde::from_toml<KernelConfig>("");
  auto empty = serde::from_toml<KernelConfig>("[model_router]\n");
  auto on = serde::from_toml<KernelConfig>("[model_router]\nenabled = true\n");
  ASSERT_TRUE(none && empty && on);
  EXPECT_EQ(none->model_router, ModelRouterConfig{});
  EXPECT_EQ(empty->model_router, ModelRouterConfig{});
  EXPECT_TRUE(on->model_router.enabled);
  EXPECT_EQ(on->model_router.profiles_path, "model_profiles.toml");
  // Exact comparison is sound here, as both sides are the 32-bit float nearest to 0.3.
  EXPECT_EQ(on->model_router.complexity_threshold, 0.3f);
  EXPECT_EQ(serde::to_json(ModelRouterConfig{}),
            R"({"enabled":false,"profiles_path":"model_profiles.toml","complexity_threshold":0.30000001192092896})");
  // The integer 1 is not taken for a boolean.
  EXPECT_FALSE(serde::from_toml<KernelConfig>("[model_router]\nenabled = 1\n"));
}

// With no allowed_profiles and no budget, every profile passes. Each limit is then tested by
// itself, so a refusal can be traced to one rule.
TEST(RouterOverride, PermitsByNameThenBudget) {
  RadurRouterOverride o;
  o.fixed = true;  // the pin is the router's business, not permits'
  EXPECT_TRUE(o.permits(profile("any", CostTier::Expensive)));
  struct Case {
    CostTier budget;
    CostTier tier;
    bool permitted;
  };
  // The budget is inclusive: a Medium budget admits a Medium profile and refuses an Expensive one.
  const Case cases[] = {
      {CostTier::Cheap, CostTier::Cheap, true},       {CostTier::Cheap, CostTier::Medium, false},
      {CostTier::Medium, CostTier::Medium, true},     {CostTier::Medium, CostTier::Expensive, false},
      {CostTier::Expensive, CostTier::Expensive, true},
  };
  for (const Case& c : cases) {
    o.cost_budget = c.budget;
    EXPECT_EQ(o.permits(profile("any", c.tier)), c.permitted);
  }
  // The budget is cleared first, so the next two results depend on the name list alone. Names are
  // matched with their case: "Coder" does not admit "coder".
  o.cost_budget.reset();
  o.allowed_profiles = {"Coder"};
  EXPECT_FALSE(o.permits(profile("coder", CostTier::Cheap)));
  EXPECT_TRUE(o.permits(profile("Coder", CostTier::Cheap)));
  // Positional form; allowed profiles written sorted.
  auto read = serde::from_json<RadurRouterOverride>(R"([true, ["b", "a"], "cheap"])");
  ASSERT_TRUE(read) << read.error().display();
  // The three array positions are fixed, allowed_profiles and cost_budget. The input list "b", "a"
  // is written back as "a", "b".
  EXPECT_EQ(serde::to_json(*read), R"({"fixed":true,"allowed_profiles":["a","b"],"cost_budget":"cheap"})");
  // A repeated field is refused even though each value would be valid by itself; neither the first
  // nor the last one wins.
  EXPECT_EQ(serde::from_json<RadurRouterOverride>(R"({"fixed": true, "fixed": false})").error().message,
            "duplicate field `fixed`");
  EXPECT_FALSE(serde::from_json<RadurRouterOverride>(R"({"cost_budget": "free"})"));
}

}  // namespace
}  // namespace corvexa::types
