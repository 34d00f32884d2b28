// Look-ups within one provider: the provider's own entry beats another
// provider's of the same id, an operator's custom entry beats both, aliases
// resolve within the provider, and a manifest's bare model id finds its
// provider-qualified entry.

#include "runtime/catalog/model_lookup.h"

#include <gtest/gtest.h>

namespace corvexa::runtime::catalog {
namespace {

ModelCatalog catalog() {
  const std::vector<CatalogSource> sources = {
      {"[provider]\nid = \"alpha\"\n[[models]]\nid = \"shared\"\ndisplay_name = \"Alpha Shared\"\ntier = \"fast\"\n"
       "context_window = 1000\nmax_output_tokens = 100\ninput_cost_per_m = 1.0\noutput_cost_per_m = 1.0\n",
       "alpha.toml"},
      {"[provider]\nid = \"beta\"\n[[models]]\nid = \"SHARED\"\ndisplay_name = \"Beta Shared\"\ntier = \"smart\"\n"
       "context_window = 1000\nmax_output_tokens = 100\ninput_cost_per_m = 1.0\noutput_cost_per_m = 1.0\n"
       "[[models]]\nid = \"beta/long-name\"\ndisplay_name = \"Long\"\ntier = \"smart\"\n"
       "context_window = 1000\nmax_output_tokens = 100\ninput_cost_per_m = 1.0\noutput_cost_per_m = 1.0\n",
       "beta.toml"},
  };
  auto built = ModelCatalog::from_sources(sources, "[aliases]\nnick = \"SHARED\"\n");
  types::ModelCatalogEntry mine;
  mine.id = "shared";
  mine.provider = "beta";
  mine.display_name = "Mine";
  mine.tier = types::ModelTier::Custom;
  mine.context_window = 10;
  mine.max_output_tokens = 1;
  built.add_custom_model(mine);
  return built;
}

TEST(ModelLookup, TheProvidersOwnEntryIsFound) {
  const auto c = catalog();
  const struct {
    const char* provider;
    const char* model;
    const char* display_name;  // of the entry found, or null for none
  } cases[] = {
      {"alpha", "SHARED", "Alpha Shared"},
      {"BETA", "shared", "Beta Shared"},  // the custom entry was refused as a duplicate of this one
      {"beta", "nick", "Beta Shared"},    // an alias resolves within the provider
      {"alpha", "nick", nullptr},         // the alias's target is not alpha's
      {"alpha", "Alpha Shared", nullptr}, // no display-name match
      {"gamma", "shared", nullptr},
  };
  for (const auto& k : cases) {
    const auto* found = find_model_for_provider(c, k.provider, k.model);
    if (k.display_name == nullptr) {
      EXPECT_EQ(found, nullptr) << k.provider << " " << k.model;
    } else {
      ASSERT_NE(found, nullptr) << k.provider << " " << k.model;
      EXPECT_EQ(found->display_name, k.display_name) << k.provider << " " << k.model;
    }
  }
}

TEST(ModelLookup, AManifestsModelIsFoundUnderItsProviderFirst) {
  const auto c = catalog();
  EXPECT_EQ(find_model_for_manifest(c, "beta", "shared")->display_name, "Beta Shared");
  EXPECT_EQ(find_model_for_manifest(c, "", "shared")->display_name, "Alpha Shared") << "no provider: first in order";
  EXPECT_EQ(find_model_for_manifest(c, "beta", "long-name")->id, "beta/long-name") << "the qualified id is tried";
  EXPECT_EQ(find_model_for_manifest(c, "gamma", "shared")->display_name, "Alpha Shared") << "any provider last";
  EXPECT_EQ(find_model_for_manifest(c, "beta", "Beta/absent"), nullptr) << "no doubly qualified id";
}

}  // namespace
}  // namespace corvexa::runtime::catalog
