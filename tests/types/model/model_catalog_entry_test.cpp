// The model catalogue entry: readers in TOML and JSON, its JSON form, the
// tier reader's catch-all, and `validate`.

#include <gtest/gtest.h>

#include <string>

#include "core/serde/toml_codec.h"
#include "types/model/model_catalog_entry.h"

namespace corvexa::types {
namespace {

// Wraps the list so that entries can be read from [[models]] tables.
struct Models {
  std::vector<ModelCatalogEntry> models;
};

constexpr auto serde_describe(serde::Tag<Models>) {
  return serde::record<Models>("Models", serde::field("models", &Models::models));
}

// The text ends inside the open table, so lines added after it belong to the same entry. The
// whole-number price shows that an integer is accepted for a floating-point member.
const std::string kMinimal =
    "[[models]]\nid = \"m\"\ndisplay_name = \"M\"\ntier = \"smart\"\ninput_cost_per_m = 3\noutput_cost_per_m = 15.5\n";

std::expected<ModelCatalogEntry, std::string> read_one(const std::string& extra) {
  auto read = serde::from_toml<Models>(kMinimal + extra);
  if (!read) return std::unexpected(read.error().display());
  return read->models.at(0);
}

TEST(ModelCatalogEntry, MinimalTableTakesDefaults) {
  // The unknown key must be skipped without an error.
  auto entry = read_one("unknown_key = 1\n");
  ASSERT_TRUE(entry) << entry.error();
  ModelCatalogEntry expected;
  expected.id = "m";
  expected.display_name = "M";
  expected.tier = ModelTier::Smart;
  expected.input_cost_per_m = 3.0;
  expected.output_cost_per_m = 15.5;
  EXPECT_EQ(*entry, expected);
  // The name in the message is provider/id, and the provider is empty here, hence the leading
  // slash. The context window is checked before the output limit, so fixing one reveals the other.
  EXPECT_EQ(entry->validate().error(), "text model /m is missing context_window");
  entry->context_window = 128000;
  EXPECT_EQ(entry->validate().error(), "text model /m is missing max_output_tokens");
  entry->max_output_tokens = 4096;
  EXPECT_TRUE(entry->validate());
  entry->modality = Modality::Image;
  // A missing context window is an error for text models only, so an image model passes with 0.
  entry->context_window = 0;
  EXPECT_TRUE(entry->validate());
}

TEST(ModelCatalogEntry, TierCatchAllAndStrictFields) {
  struct Case {
    std::string table;  // replaces the tier line
    std::optional<ModelTier> tier;  // none: the read fails
  };
  // Tier words are trimmed and matched without case, and a word that is not known, even an empty
  // one, becomes Custom. A value that is not a string still fails the read.
  const Case cases[] = {
      {"tier = \"  FAST \"", ModelTier::Fast},
      {"tier = \"Premium\"", ModelTier::Custom},
      {"tier = \"\"", ModelTier::Custom},
      {"tier = 3", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string text = kMinimal;
    // 14 is the length of the tier line without its newline, so the line break stays in place.
    text.replace(text.find("tier = \"smart\""), 14, c.table);
    auto read = serde::from_toml<Models>(text);
    ASSERT_EQ(read.has_value(), c.tier.has_value()) << c.table;
    if (read) {
      EXPECT_EQ(read->models[0].tier, *c.tier);
    }
  }
  // Unlike the tier, the modality is matched with case and has no catch-all.
  EXPECT_FALSE(read_one("modality = \"Image\"\n"));
  EXPECT_TRUE(read_one("modality = \"image\"\n"));
  // Token counts take non-negative integers only, so even a float with a whole value is refused.
  EXPECT_FALSE(read_one("context_window = 128000.0\n"));
  EXPECT_FALSE(read_one("context_window = -1\n"));
  // The minimal table already has an id, so this line repeats a key.
  EXPECT_FALSE(read_one("id = \"again\"\n"));
  auto no_id = serde::from_json<ModelCatalogEntry>(
      R"({"display_name":"M","tier":"fast","input_cost_per_m":1,"output_cost_per_m":1})");
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message, "missing field `id`");
  auto bad_policy = read_one("reasoning_echo_policy = \"Echo\"\n");
  ASSERT_FALSE(bad_policy);
  // The error has to list the accepted words, of which none is one.
  EXPECT_NE(bad_policy.error().find("none"), std::string::npos) << bad_policy.error();
}

TEST(ModelCatalogEntry, JsonRoundTripLeavesOutAbsentPrices) {
  auto entry = read_one("aliases = [\"mm\"]\nreasoning_echo_policy = \"empty_string\"\n");
  ASSERT_TRUE(entry);
  const std::string json = serde::to_json(*entry);
  EXPECT_EQ(json,
            R"({"id":"m","display_name":"M","provider":"","tier":"smart","modality":"text","context_window":0,)"
            R"("max_output_tokens":0,"input_cost_per_m":3.0,"output_cost_per_m":15.5,"currency":"USD",)"
            R"("pricing_known":true,"limits_known":true,"supports_tools":false,"supports_vision":false,)"
            R"("vision_known":true,"supports_streaming":false,"supports_thinking":false,)"
            R"("reasoning_echo_policy":"empty_string","aliases":["mm"]})");
  EXPECT_EQ(serde::from_json<ModelCatalogEntry>(json), *entry);
  // Once set, the optional price has to be written as well, or the entry read back would differ.
  entry->model_price = 0.04;
  EXPECT_EQ(serde::from_json<ModelCatalogEntry>(serde::to_json(*entry)), *entry);
  // The debug name is capitalised, while the JSON form above writes tiers in lower case.
  EXPECT_EQ(debug_name(ModelTier::Frontier), "Frontier");
}

}  // namespace
}  // namespace corvexa::types
