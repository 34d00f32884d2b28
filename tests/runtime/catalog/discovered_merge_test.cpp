/*
 * Checks how a list of models reported by a provider is folded into the catalogue, and how long
 * such a list counts as fresh. The merge tests build a new catalogue from two in-memory TOML
 * sources, merge DiscoveredModelInfo records for one provider, and look the entries up again by
 * exact id. A record that matches an entry without regard to case updates it; another record
 * starts an entry from what it declares or what its name and families imply. The last test records
 * a list with an explicit time, so that staleness is checked without waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/catalog/model_catalog.h"
#include "runtime/catalog/model_metadata.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

using types::ModelCatalogEntry;
using types::ModelTier;

// A cloud provider "p" with one curated model "known" (prices unknown) and
// a local runtime "ollama" with none.
ModelCatalog catalog() {
  // The zero prices carry pricing_known = false, so they count as unstated and a merged record can
  // replace them.
  const std::vector<CatalogSource> sources = {
      {"[provider]\nid = \"p\"\nbase_url = \"https://p.example/v1\"\n\n"
       "[[models]]\nid = \"known\"\ndisplay_name = \"Known\"\ntier = \"smart\"\ncontext_window = 1000\n"
       "max_output_tokens = 500\ninput_cost_per_m = 0\noutput_cost_per_m = 0\npricing_known = false\n"
       "supports_vision = false\n",
       "p"},
      {"[provider]\nid = \"ollama\"\nbase_url = \"http://127.0.0.1:11434/v1\"\nkey_required = false\n", "ollama"},
  };
  // The second argument is the optional aliases text; with none given, an entry is reached by its
  // id alone.
  return ModelCatalog::from_sources(sources, std::nullopt);
}

// Compares ids exactly, so looking up "known" would fail if a merge had renamed the entry to
// "KNOWN". The tests call it after their last merge and keep the catalogue alive while they use
// the pointer.
const ModelCatalogEntry* find(const ModelCatalog& catalog, std::string_view provider, std::string_view id) {
  for (const auto* entry : catalog.models_by_provider(provider)) {
    if (entry->id == id) return entry;
  }
  return nullptr;
}

DiscoveredModelInfo info(std::string name) {
  DiscoveredModelInfo out;
  out.name = std::move(name);
  return out;
}

TEST(ModelCatalogDiscoveredMerge, AKnownEntryKeepsItsLimitsAndTakesDeclaredPrices) {
  auto c = catalog();
  // Differs from the curated id only in case, so the record must match that entry and not start a
  // second one.
  auto m = info("KNOWN");
  // Both limits differ from the curated 1000 and 500, so a merge that overwrote them would show.
  m.context_window = 64000;
  m.max_output_tokens = 9000;
  m.input_cost_per_m = 1.5;
  m.output_cost_per_m = 6.0;
  m.supports_vision = true;
  m.capabilities = {"completion"};
  c.merge_discovered_models("p", std::vector<DiscoveredModelInfo>{m});

  const auto* known = find(c, "p", "known");
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(c.models_by_provider("p").size(), 1u) << "a known model is not added again";
  EXPECT_EQ(known->context_window, 1000u) << "stated limits stay";
  EXPECT_EQ(known->max_output_tokens, 500u);
  EXPECT_TRUE(known->limits_known);
  EXPECT_EQ(known->input_cost_per_m, 1.5);
  EXPECT_EQ(known->output_cost_per_m, 6.0);
  EXPECT_TRUE(known->pricing_known);
  EXPECT_TRUE(known->supports_vision) << "a declared vision flag wins";
  EXPECT_EQ(known->tier, ModelTier::Smart);
  // The provider's list keeps the spelling it was given, while the entry keeps its own id.
  EXPECT_EQ(c.get_provider("p")->available_models, std::vector<std::string>{"KNOWN"});
}

TEST(ModelCatalogDiscoveredMerge, AnAddedEntryTakesTheCapabilitiesItsListingImplies) {
  struct Case {
    const char* what;
    const char* provider;
    DiscoveredModelInfo model;
    // vision_known is expected true only where the record states supports_vision itself; vision
    // worked out from a capability list or a family leaves it false.
    bool tools, streaming, thinking, vision, vision_known;
    ModelTier tier;
  };
  auto listed = info("listed");
  // The mixed case shows that capability names match without regard to case.
  listed.capabilities = {"Vision", "THINKING"};
  listed.supports_function_calling = false;
  auto embedder = info("nomic-Embed-text");
  auto stated_embedder = info("plain");
  // The name gives no hint, so only the stated capability can turn tools and streaming off.
  stated_embedder.capabilities = {"embedding"};
  auto clip = info("llava:7b");
  clip.families = std::vector<std::string>{"llama", "clip"};
  // Neither capabilities nor families are set, so thinking can only be inferred from the name.
  auto reasoner = info("deepseek-r1:8b");
  reasoner.supports_vision = false;
  const std::vector<Case> cases = {
      {"a capability list decides", "p", listed, false, true, true, true, false, ModelTier::Balanced},
      {"an embedding name takes no tools and streams nothing", "p", embedder, false, false, false, false, false,
       ModelTier::Balanced},
      {"a stated embedding capability beats the name", "p", stated_embedder, false, false, false, false, false,
       ModelTier::Balanced},
      {"a clip family reads images", "ollama", clip, true, true, false, true, false, ModelTier::Local},
      {"a reasoning family thinks", "ollama", reasoner, true, true, true, false, true, ModelTier::Local},
  };
  for (const auto& c : cases) {
    // A merge changes the catalogue in place, so each case starts from a new one.
    auto cat = catalog();
    cat.merge_discovered_models(c.provider, std::vector<DiscoveredModelInfo>{c.model});
    const auto* added = find(cat, c.provider, c.model.name);
    ASSERT_NE(added, nullptr) << c.what;
    EXPECT_EQ(added->supports_tools, c.tools) << c.what;
    EXPECT_EQ(added->supports_streaming, c.streaming) << c.what;
    EXPECT_EQ(added->supports_thinking, c.thinking) << c.what;
    EXPECT_EQ(added->supports_vision, c.vision) << c.what;
    EXPECT_EQ(added->vision_known, c.vision_known) << c.what;
    EXPECT_EQ(added->tier, c.tier) << c.what;
  }
}

TEST(ModelCatalogDiscoveredMerge, DeclaredLimitsAndPricesStartAnAddedEntry) {
  auto c = catalog();
  auto local = info("qwen:4b");
  // Only the window is declared, yet limits_known is expected true: one stated limit is enough.
  local.context_window = 32768;
  auto priced = info("gpt-new");
  priced.max_output_tokens = 4096;
  priced.input_cost_per_m = 2.0;
  priced.output_cost_per_m = 8.0;
  auto negative = info("gpt-odd");
  // One negative price voids the pair, so the valid output price of 1.0 does not make the pricing
  // known.
  negative.input_cost_per_m = -1.0;
  negative.output_cost_per_m = 1.0;
  c.merge_discovered_models("ollama", std::vector<DiscoveredModelInfo>{local});
  c.merge_discovered_models("p", std::vector<DiscoveredModelInfo>{priced, negative});

  const auto* l = find(c, "ollama", "qwen:4b");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->display_name, "qwen:4b (ollama)");
  EXPECT_EQ(l->context_window, 32768u);
  EXPECT_TRUE(l->limits_known);
  EXPECT_TRUE(l->pricing_known) << "a model served on this machine costs nothing";
  EXPECT_EQ(l->input_cost_per_m, 0.0);

  const auto* p = find(c, "p", "gpt-new");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->max_output_tokens, 4096u);
  EXPECT_EQ(p->input_cost_per_m, 2.0);
  EXPECT_EQ(p->output_cost_per_m, 8.0);
  EXPECT_TRUE(p->pricing_known);

  const auto* odd = find(c, "p", "gpt-odd");
  ASSERT_NE(odd, nullptr);
  EXPECT_FALSE(odd->pricing_known) << "a negative price is no price";
  EXPECT_FALSE(odd->limits_known);
  // The curated entry and the two added ones make 3; the merge has to keep this count in step.
  EXPECT_EQ(c.get_provider("p")->model_count, 3u);
}


TEST(ModelCatalogDiscoveredMerge, AListIsMergedAgainstTheEntriesAsTheyWereBeforeIt) {
  auto c = catalog();
  // Both "fresh" records are compared with a catalogue that does not hold that id yet, so both are
  // added, while "Known" matches the curated entry: 1 + 2 = 3.
  c.merge_discovered_models("p", std::vector<DiscoveredModelInfo>{info("fresh"), info("fresh"), info("Known")});
  std::size_t fresh = 0;
  for (const auto* entry : c.models_by_provider("p")) fresh += entry->id == "fresh" ? 1 : 0;
  EXPECT_EQ(fresh, 2u) << "a model named twice in one list is added twice";
  EXPECT_EQ(c.models_by_provider("p").size(), 3u);
  ASSERT_NE(c.get_provider("p"), nullptr);
  EXPECT_EQ(c.get_provider("p")->model_count, 3u);
}

TEST(ModelCatalogLiveList, ARecordedListIsFreshEvenWithoutAProviderRecord) {
  auto c = catalog();
  const auto at = core::now_utc();
  c.set_provider_available_models("nobody", {"x"}, at);
  // The time is passed in, which pins the boundary: one second before the full period the list is
  // fresh, at exactly the full period it is stale.
  EXPECT_FALSE(c.live_provider_models_are_stale("nobody", at + kLiveModelListFreshness - std::chrono::seconds(1)));
  EXPECT_TRUE(c.live_provider_models_are_stale("nobody", at + kLiveModelListFreshness));
  EXPECT_TRUE(c.live_provider_models_are_stale("p")) << "a provider never recorded is stale";
  // Recording a list for an unknown id must not create a provider as a side effect.
  EXPECT_EQ(c.get_provider("nobody"), nullptr);
}

}  // namespace
}  // namespace corvexa::runtime
