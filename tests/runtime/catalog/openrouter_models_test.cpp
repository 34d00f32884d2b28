/*
 * Checks how the OpenRouter model listing becomes catalogue entries, from one JSON element up to a
 * whole catalogue. Small JSON texts are parsed by a helper and handed to the listing parser or the
 * price reader, and the fields that come out are compared with the expected ones. The tables
 * concentrate on input that is missing, of the wrong type or out of range, which must give a
 * default or no value. The last test sends the builtin listing through the same parser and uses
 * the result to judge a catalogue built from a source with a curated entry.
 */
#include "runtime/catalog/openrouter_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serde/json_text.h"
#include "runtime/catalog/model_catalog.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

using types::ModelCatalogEntry;

// Bad JSON is recorded as a failure and replaced by a default value, so the calling test carries
// on without reading an absent result.
core::serde::Value json(std::string_view text) {
  auto parsed = core::serde::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : core::serde::Value();
}

// The single entry a one-model listing gives, or none.
std::optional<ModelCatalogEntry> entry_of(std::string_view model) {
  // The element is pasted into the data array as raw text, so a case can also pass something that
  // is not an object. A refused element leaves the list empty, which the caller sees as nullopt.
  auto entries = parse_openrouter_model_entries(json(std::string("{\"data\":[") + std::string(model) + "]}"));
  if (entries.empty()) return std::nullopt;
  EXPECT_EQ(entries.size(), 1u);
  return entries.front();
}

TEST(OpenRouterModels, AListedModelBecomesAnEntry) {
  const auto full = entry_of(
      R"({"id":" vendor/x ","name":"Vendor: X","context_length":64000,"top_provider":{"max_completion_tokens":4000},)"
      R"("pricing":{"prompt":"0.000003","completion":"0.000015"},"architecture":{"input_modalities":["text","image"]},)"
      R"("supported_parameters":["tools","reasoning"]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "openrouter/vendor/x") << "the id is trimmed";
  EXPECT_EQ(full->display_name, "Vendor: X");
  EXPECT_EQ(full->provider, "openrouter");
  EXPECT_EQ(full->context_window, 64000u);
  EXPECT_EQ(full->max_output_tokens, 4000u);
  // The listing gives prices per token as text and the entry holds them per million: 0.000003 *
  // 1,000,000 = 3.
  EXPECT_DOUBLE_EQ(full->input_cost_per_m, 3.0);
  EXPECT_DOUBLE_EQ(full->output_cost_per_m, 15.0);
  EXPECT_TRUE(full->pricing_known);
  EXPECT_TRUE(full->supports_vision);
  EXPECT_TRUE(full->vision_known);
  EXPECT_TRUE(full->supports_tools);
  EXPECT_TRUE(full->supports_thinking);
  // The element says nothing about streaming, so this flag does not come from its
  // supported_parameters.
  EXPECT_TRUE(full->supports_streaming);
  EXPECT_EQ(full->tier, types::ModelTier::Balanced);
  EXPECT_TRUE(full->limits_known);

  struct Case {
    const char* what;
    const char* model;
    std::uint64_t context, output;
    bool vision_known, tools, thinking, pricing_known;
    const char* display;
  };
  // Without usable limits an entry gets a window of 131072 and an output of 16384. The output is
  // then held to the window, so a window of 8000 gives min(16384, 8000) = 8000. Pricing needs both
  // prices: a prompt price of -1 makes it unknown although the completion price is a valid 0.
  const std::vector<Case> cases = {
      {"bare id: default limits, blank name", R"({"id":"a","name":"  "})", 131072, 16384, false, false, false, false,
       "a"},
      {"a small window caps the output", R"({"id":"a","context_length":8000})", 8000, 8000, false, false, false, false,
       "a"},
      {"zero or text limits count as missing", R"({"id":"a","context_length":0,"top_provider":{"max_completion_tokens":"9"}})",
       131072, 16384, false, false, false, false, "a"},
      {"a float window is no window", R"({"id":"a","context_length":1000.5})", 131072, 16384, false, false, false, false,
       "a"},
      {"text-only input: vision known, none", R"({"id":"a","architecture":{"input_modalities":["text"]}})", 131072,
       16384, true, false, false, false, "a"},
      {"include_reasoning thinks; 'Tools' is not tools",
       R"({"id":"a","supported_parameters":["include_reasoning","Tools"]})", 131072, 16384, false, false, true, false,
       "a"},
      {"a -1 price is no price", R"({"id":"a","pricing":{"prompt":"-1","completion":"0"}})", 131072, 16384, false,
       false, false, false, "a"},
      {"free prices are known", R"({"id":"a","pricing":{"prompt":"0","completion":"0"}})", 131072, 16384, false,
       false, false, true, "a"},
  };
  for (const auto& c : cases) {
    const auto entry = entry_of(c.model);
    // This must be an assert, since the checks below dereference the entry. The first case without
    // one ends the whole test.
    ASSERT_TRUE(entry) << c.what;
    EXPECT_EQ(entry->context_window, c.context) << c.what;
    EXPECT_EQ(entry->max_output_tokens, c.output) << c.what;
    EXPECT_EQ(entry->vision_known, c.vision_known) << c.what;
    // Vision is off in every case, so vision_known carries the difference: true with a text-only
    // list means a definite no, false means that the listing did not say.
    EXPECT_FALSE(entry->supports_vision) << c.what;
    EXPECT_EQ(entry->supports_tools, c.tools) << c.what;
    EXPECT_EQ(entry->supports_thinking, c.thinking) << c.what;
    EXPECT_EQ(entry->pricing_known, c.pricing_known) << c.what;
    EXPECT_EQ(entry->display_name, c.display) << c.what;
  }
}

TEST(OpenRouterModels, UnreadableElementsAndBodiesGiveNoEntries) {
  // The ids here are blank after trimming, absent and a number, and the last element is a bare
  // string in place of an object.
  for (const char* model : {R"({"id":"  "})", R"({"name":"x"})", R"({"id":7})", R"("vendor/x")"}) {
    EXPECT_FALSE(entry_of(model)) << model;
  }
  // The shapes refused here are data that is not an array, an array at the root, and a list under
  // another key.
  for (const char* body : {R"({"data":{}})", R"([])", R"({"models":[{"id":"a"}]})"}) {
    EXPECT_TRUE(parse_openrouter_model_entries(json(body)).empty()) << body;
  }
  // The number between the two objects is skipped without losing its neighbours.
  const auto kept = parse_openrouter_model_entries(json(R"({"data":[{"id":"b"},1,{"id":"b"}]})"));
  EXPECT_EQ(kept.size(), 2u) << "duplicates are left to the snapshot";
}

TEST(OpenRouterModels, PricesPerMillion) {
  struct Case {
    const char* price;
    std::optional<double> per_million;
  };
  // A price must be text that is a finite, non-negative number from end to end. A leading plus is
  // accepted, trailing letters are not, and the bare JSON number 0.000015 is refused although the
  // same amount in quotes gives 15.
  const std::vector<Case> cases = {
      {R"("0.000015")", 15.0}, {R"("+0.000001")", 1.0}, {R"("0")", 0.0},  {R"("-0.5")", std::nullopt},
      {R"("abc")", std::nullopt}, {R"("1.0x")", std::nullopt}, {R"("inf")", std::nullopt}, {R"("nan")", std::nullopt},
      {R"(0.000015)", std::nullopt}, {R"("")", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each price carries its own quotes, or none, so the table decides whether the JSON holds a
    // string or a number.
    const auto model = json(std::string(R"({"pricing":{"prompt":)") + c.price + "}}");
    const auto got = openrouter_price_per_million(model, "prompt");
    // Once both sides are known to agree on having a value, the next line can dereference the two
    // of them.
    ASSERT_EQ(got.has_value(), c.per_million.has_value()) << c.price;
    if (got) EXPECT_DOUBLE_EQ(*got, *c.per_million) << c.price;
  }
  // A pricing member that is not an object gives no price and no error.
  EXPECT_FALSE(openrouter_price_per_million(json(R"({"pricing":"0.1"})"), "prompt"));
}

TEST(OpenRouterModels, ProviderPrefixAndFreeModels) {
  const std::vector<std::pair<const char*, const char*>> strips = {
      {"openrouter/x", "x"},        {"openrouter:x", "x"},   {"openrouterx/y", "openrouterx/y"},
      {"openrouter", "openrouter"}, {"OpenRouter/x", "OpenRouter/x"}, {"other/x", "other/x"},
  };
  // The prefix goes only when the provider name is followed by a slash or a colon, and the case
  // must match. A longer name that merely begins with it, such as openrouterx, stays whole.
  for (const auto& [model, stripped] : strips) EXPECT_EQ(strip_catalog_provider_prefix("openrouter", model), stripped);

  EXPECT_TRUE(is_free_openrouter_model("openrouter/qwen/qwen3-30b-a3b:free"));
  // The model id openrouter/free counts as free only behind the catalogue's own prefix. Without
  // that prefix, as in the check two lines below, it does not.
  EXPECT_TRUE(is_free_openrouter_model("openrouter/openrouter/free"));
  EXPECT_TRUE(is_free_openrouter_model("x/y:free"));
  EXPECT_FALSE(is_free_openrouter_model("openrouter/free"));
  EXPECT_FALSE(is_free_openrouter_model("openrouter/qwen/qwen3-30b-a3b"));
}

TEST(OpenRouterModels, EveryCatalogueStartsFromTheCarriedListing) {
  const auto carried = parse_openrouter_model_entries(json(builtin_openrouter_models_json()));
  // An empty listing would let the size comparison below pass without proving anything.
  ASSERT_FALSE(carried.empty());
  EXPECT_TRUE(std::ranges::any_of(carried, [](const ModelCatalogEntry& e) { return is_free_openrouter_model(e.id); }));

  const std::vector<CatalogSource> sources = {
      {"[provider]\nid = \"openrouter\"\nbase_url = \"https://openrouter.example/api/v1\"\n\n"
       "[[models]]\nid = \"openrouter/curated\"\ndisplay_name = \"Curated\"\ntier = \"smart\"\ncontext_window = 1000\n"
       "max_output_tokens = 100\ninput_cost_per_m = 1\noutput_cost_per_m = 1\n",
       "openrouter"},
  };
  const auto catalog = ModelCatalog::from_sources(sources, std::nullopt);
  const auto listed = catalog.models_by_provider("openrouter");
  // Had the curated entry stayed, there would be one more than in the carried listing; had a
  // carried one been lost, there would be one fewer.
  ASSERT_EQ(listed.size(), carried.size()) << "the carried listing replaces curated OpenRouter entries";
  EXPECT_EQ(catalog.find_model("openrouter/curated"), nullptr);
  // The empty braces select the default less-than, and the projection applies it to the ids.
  EXPECT_TRUE(std::ranges::is_sorted(listed, {}, &ModelCatalogEntry::id));
  ASSERT_NE(catalog.get_provider("openrouter"), nullptr);
  EXPECT_EQ(catalog.get_provider("openrouter")->model_count, carried.size());
  EXPECT_TRUE(catalog.live_provider_models_are_stale("openrouter")) << "no live list is recorded for the copy";
  EXPECT_FALSE(catalog.has_live_models("openrouter"));
}

}  // namespace
}  // namespace corvexa::runtime
