// Model routing tiers: the record's forms (TOML text and tree, JSON,
// MessagePack), its read errors, and how the thresholds pick a tier.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "types/model/model_routing.h"

namespace corvexa::types {
namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;

// The configuration's optional home of the record.
struct Config {
  std::optional<ModelRoutingConfig> default_routing;
};
// omit_if_none drops the key when the section is absent, so an empty optional is not written as a
// null.
constexpr auto serde_describe(serde::Tag<Config>) {
  return serde::record<Config>("Config", serde::field("default_routing", &Config::default_routing).omit_if_none());
}

// Joins the five fields with slashes, or returns the bare error message, so a single string
// comparison checks the whole record and a table row can expect either result.
std::string toml_outcome(std::string_view body) {
  auto c = serde::from_toml<Config>("[default_routing]\n" + std::string(body));
  if (!c) return c.error().error.message;
  // The header added above makes the section present, so after a successful read the optional
  // holds a record, even for an empty body.
  const ModelRoutingConfig& r = *c->default_routing;
  return r.simple_model + "/" + r.medium_model + "/" + r.complex_model + "/" + std::to_string(r.simple_threshold) +
         "/" + std::to_string(r.complex_threshold);
}

// The expected text of an untouched record: the simple, medium and complex models, then the two
// thresholds. Medium and complex share one model by default.
constexpr std::string_view kDefaults = "claude-haiku-4-5-20251001/claude-sonnet-4-20250514/claude-sonnet-4-20250514/100/500";

// Each key given replaces its own default and leaves the other four alone. An unknown key is
// skipped together with whatever is nested in its value.
TEST(ModelRouting, TomlReadsDefaultsSkipsUnknownKeysAndRefusesBadThresholds) {
  struct Case {
    std::string_view body;
    std::string_view outcome;
  };
  // The reader checks each threshold against the u32 range but not against the other one:
  // 4294967295 for simple is accepted beside 500 for complex. tier_for_score therefore has to cope
  // with thresholds in reverse order. The float 100.0 is refused although it is whole.
  const Case cases[] = {
      {"", kDefaults},
      {"complex_threshold = 2000\nfast_model = { any = [1] }\n",
       "claude-haiku-4-5-20251001/claude-sonnet-4-20250514/claude-sonnet-4-20250514/100/2000"},
      {"simple_threshold = 4294967295\n",
       "claude-haiku-4-5-20251001/claude-sonnet-4-20250514/claude-sonnet-4-20250514/4294967295/500"},
      {"simple_threshold = -1\n", "invalid value: integer `-1`, expected u32"},
      {"simple_threshold = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"simple_threshold = 100.0\n", "invalid type: floating point `100.0`, expected u32"},
      {"simple_model = 3\n", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_outcome(c.body), c.outcome) << c.body;
  // A TOML text cannot repeat a key; a JSON object can.
  EXPECT_EQ(serde::from_json<ModelRoutingConfig>(R"({"simple_threshold": 1, "simple_threshold": 2})").error().message,
            "duplicate field `simple_threshold`");
}

// The section can be an object, an array or null, and null counts as absent. Other kinds, such as
// a string, are refused.
TEST(ModelRouting, JsonFormsOfTheOptionalSection) {
  auto list = serde::from_json<Config>(R"({"default_routing": ["a", "b"]})");
  ASSERT_TRUE(list) << list.error().display();
  // A short array fills the fields from the front. "a" and "b" become the simple and medium
  // models, and the complex model and both thresholds keep their defaults.
  EXPECT_EQ(list->default_routing, (ModelRoutingConfig{"a", "b", "claude-sonnet-4-20250514", 100, 500}));
  auto null = serde::from_json<Config>(R"({"default_routing": null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->default_routing.has_value());
  EXPECT_EQ(serde::from_json<Config>(R"({"default_routing": "fast"})").error().message,
            "invalid type: string \"fast\", expected struct ModelRoutingConfig");
  EXPECT_EQ(serde::to_json(ModelRoutingConfig{}),
            R"({"simple_model":"claude-haiku-4-5-20251001","medium_model":"claude-sonnet-4-20250514",)"
            R"("complex_model":"claude-sonnet-4-20250514","simple_threshold":100,"complex_threshold":500})");
}

// A change in these bytes means that records already stored in this form may no longer read the
// same, so the goldens should change only on purpose.
TEST(ModelRouting, StoredAndTomlFormsAreGolden) {
  const ModelRoutingConfig r;
  // 85 is a map of five pairs. b9 introduces the 25 bytes of the simple model's name. The
  // threshold 100 fits into the single byte 64, while 500 needs cd01f4, since 0x01f4 = 256 + 244.
  EXPECT_EQ(hex(serde::to_msgpack(r)),
            "85ac73696d706c655f6d6f64656cb9636c617564652d6861696b752d342d352d3230323531303031ac6d656469756d5f6d6f"
            "64656cb8636c617564652d736f6e6e65742d342d3230323530353134ad636f6d706c65785f6d6f64656cb8636c617564652d"
            "736f6e6e65742d342d3230323530353134b073696d706c655f7468726573686f6c6464b1636f6d706c65785f7468726573686f"
            "6c64cd01f4");
  auto text = serde::to_toml(Config{r});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[default_routing]\nsimple_model = \"claude-haiku-4-5-20251001\"\n"
            "medium_model = \"claude-sonnet-4-20250514\"\ncomplex_model = \"claude-sonnet-4-20250514\"\n"
            "simple_threshold = 100\ncomplex_threshold = 500\n");
  // Chosen to show that an empty name, the u32 maximum and a zero threshold are kept as given and
  // not replaced by defaults. The thresholds are also in reverse order, which neither reader
  // objects to.
  const ModelRoutingConfig edge{"", "m", "c", 4294967295u, 0};
  auto back = serde::from_msgpack<ModelRoutingConfig>(serde::to_msgpack(edge));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, edge);
  auto tree = serde::from_value<ModelRoutingConfig>(serde::to_value(edge), serde::Source::TomlValue);
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(*tree, edge);
  // {simple_model: bin "x"} reads like a string.
  auto bin = serde::from_msgpack<ModelRoutingConfig>(unhex("81ac73696d706c655f6d6f64656cc40178"));
  ASSERT_TRUE(bin) << bin.error().display();
  EXPECT_EQ(bin->simple_model, "x");
}

// The simple threshold is tested first: a score below it is Simple. Otherwise a score at or above
// the complex threshold is Complex, and what remains is Medium.
TEST(ModelRouting, ThresholdsPickTheTier) {
  struct Case {
    std::uint32_t simple, complex;
    std::uint64_t score;
    TaskComplexity tier;
  };
  // With 100 and 500, the scores 99, 100, 499 and 500 sit on both sides of each limit. With the
  // thresholds swapped to 500 and 100, the score 499 passes both tests, and Simple wins because it
  // is asked first; Medium cannot occur. With both at 0, no score is below the simple threshold,
  // so even 0 is Complex.
  const Case cases[] = {
      {100, 500, 99, TaskComplexity::Simple},   {100, 500, 100, TaskComplexity::Medium},
      {100, 500, 499, TaskComplexity::Medium},  {100, 500, 500, TaskComplexity::Complex},
      {500, 100, 499, TaskComplexity::Simple},  {500, 100, 500, TaskComplexity::Complex},
      {0, 0, 0, TaskComplexity::Complex},
  };
  for (const auto& c : cases) {
    ModelRoutingConfig r;
    r.simple_threshold = c.simple;
    r.complex_threshold = c.complex;
    EXPECT_EQ(r.tier_for_score(c.score), c.tier) << c.simple << " " << c.complex << " " << c.score;
  }
  // Three different names show that each tier picks its own field. The thresholds play no part in
  // model_for.
  const ModelRoutingConfig r{"s", "m", "c", 1, 2};
  EXPECT_EQ(r.model_for(TaskComplexity::Simple), "s");
  EXPECT_EQ(r.model_for(TaskComplexity::Medium), "m");
  EXPECT_EQ(r.model_for(TaskComplexity::Complex), "c");
  EXPECT_EQ(serde::name_of(TaskComplexity::Medium), "medium");
}

}  // namespace
}  // namespace corvexa::types
