/*
 * Checks how a fresh list of one provider's models is put into a catalogue that also holds other
 * providers' entries. Each case copies a starting list, lets the replacement edit it in place, and
 * compares the provider and id pairs in order, so a wrong position fails just as a wrong member
 * does. A separate test looks at one model present on both sides and settles which fields come
 * from the old entry and which from the new list.
 */
#include "runtime/catalog/provider_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

using types::ModelCatalogEntry;
using types::ModelTier;

ModelCatalogEntry entry(std::string id, std::string provider, ModelTier tier = ModelTier::Balanced) {
  ModelCatalogEntry out;
  // The id is copied here before the next line moves it away; in the other order the display name
  // would be lost.
  out.display_name = id;
  out.id = std::move(id);
  out.provider = std::move(provider);
  out.tier = tier;
  return out;
}

std::vector<std::string> ids_of(const std::vector<ModelCatalogEntry>& models) {
  std::vector<std::string> out;
  for (const auto& model : models) out.push_back(model.provider + ":" + model.id);
  return out;
}

TEST(ProviderSnapshot, ReplacesTheProvidersEntriesAndKeepsEveryoneElseInPlace) {
  struct Case {
    const char* what;
    std::vector<ModelCatalogEntry> before;
    std::vector<ModelCatalogEntry> snapshot;
    std::vector<std::string> after;
  };
  // In the first case old, x and keep meet a list of b, a and keep. All entries of p leave, x
  // stays, and the new ones follow it sorted, so keep ends up last. Custom entries are the
  // exception: my-model holds its place, and the listed MY-MODEL is dropped because ids match
  // without regard to case. Sorting does regard case, which is why B comes before a.
  const std::vector<Case> cases = {
      {"gone models go, new ones are appended sorted by id",
       {entry("old", "p"), entry("x", "q"), entry("keep", "p")},
       {entry("b", "p"), entry("a", "p"), entry("keep", "p")},
       {"q:x", "p:a", "p:b", "p:keep"}},
      {"a later duplicate (any case) is dropped",
       {},
       {entry("b", "p"), entry("a", "p"), entry("A", "p")},
       {"p:a", "p:b"}},
      {"another provider's snapshot entry is dropped",
       {entry("x", "q")},
       {entry("stray", "q"), entry("a", "p")},
       {"q:x", "p:a"}},
      {"a custom model stays where it was and shadows the listed model of its id",
       {entry("my-model", "p", ModelTier::Custom), entry("x", "q")},
       {entry("MY-MODEL", "p"), entry("z", "p")},
       {"p:my-model", "q:x", "p:z"}},
      {"an empty snapshot removes all but the custom models",
       {entry("a", "p"), entry("mine", "p", ModelTier::Custom)},
       {},
       {"p:mine"}},
      {"ids compare by bytes and a prefix sorts first",
       {},
       {entry("ab", "p"), entry("B", "p"), entry("a", "p")},
       {"p:B", "p:a", "p:ab"}},
  };
  for (const auto& c : cases) {
    // The call changes its argument, and the case is const, so it works on a copy.
    auto models = c.before;
    replace_provider_snapshot(models, "p", c.snapshot);
    EXPECT_EQ(ids_of(models), c.after) << c.what;
  }
}

TEST(ProviderSnapshot, AKnownModelKeepsItsTierEchoAndAliasesAndTakesTheRestFromTheList) {
  auto old = entry("gpt-x", "p", ModelTier::Frontier);
  old.reasoning_echo_policy = types::ReasoningEchoPolicy::Strip;
  old.aliases = {"x"};
  old.context_window = 1000;
  old.input_cost_per_m = 9.0;
  std::vector<ModelCatalogEntry> models{old};

  // The id differs from the old one only in case, which must still count as the same model.
  auto listed = entry("GPT-X", "p", ModelTier::Balanced);
  listed.context_window = 64000;
  listed.input_cost_per_m = 2.5;
  listed.aliases = {"listed"};
  replace_provider_snapshot(models, "p", {listed});

  ASSERT_EQ(models.size(), 1u);
  // The spelling of the list wins over the old one.
  EXPECT_EQ(models[0].id, "GPT-X");
  EXPECT_EQ(models[0].tier, ModelTier::Frontier);
  EXPECT_EQ(models[0].reasoning_echo_policy, types::ReasoningEchoPolicy::Strip);
  // The old aliases stay as they were; those of the list are neither taken nor added.
  EXPECT_EQ(models[0].aliases, std::vector<std::string>{"x"});
  EXPECT_EQ(models[0].context_window, 64000u);
  EXPECT_EQ(models[0].input_cost_per_m, 2.5);
}

}  // namespace
}  // namespace corvexa::runtime
