// The catalogue's edits behind the model routes: a custom model never
// shadows an entry of the same provider and id, removing one drops its own
// aliases only while no entry keeps the id, the custom list and the
// discovery preferences read back as written, and the free OpenRouter
// replacement stays with the model's vendor.

#include <gtest/gtest.h>

#include "core/fs.h"
#include "runtime/catalog/model_catalog.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

// The display name is copied from e.id because the parameter id has already been moved from.
types::ModelCatalogEntry entry(std::string provider, std::string id, types::ModelTier tier) {
  types::ModelCatalogEntry e;
  e.provider = std::move(provider);
  e.id = std::move(id);
  e.display_name = e.id;
  e.tier = tier;
  e.context_window = 1000;
  e.max_output_tokens = 100;
  return e;
}

TEST(ModelCatalogEdits, CustomModelsAreUniquePerProviderAndTakeTheirAliasesAlong) {
  using T = types::ModelTier;
  ModelCatalog catalog;
  catalog.add_model(entry("p", "built", T::Smart));
  auto custom = entry("q", "mine", T::Custom);
  // Written with a capital and looked up below as "short", so aliases match without regard to
  // case.
  custom.aliases = {"Short"};
  // The cases run in order on one catalogue and build on each other: the third is refused only
  // because the second was accepted.
  const struct {
    types::ModelCatalogEntry added;
    bool accepted;
  } cases[] = {
      {entry("P", "BUILT", T::Custom), false},  // same provider and id as a built-in entry
      {custom, true},
      {entry("Q", "MINE", T::Custom), false},
      {entry("r", "mine", T::Custom), true},  // the same id for another provider
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalog.add_custom_model(c.added), c.accepted) << c.added.provider << "/" << c.added.id;
  }
  EXPECT_EQ(catalog.alias_target("short"), "mine");

  // Removing one provider's entry leaves the alias: the other still has the id.
  EXPECT_EQ(catalog.remove_custom_model("MINE", std::string("q")).size(), 1u);
  EXPECT_EQ(catalog.alias_target("short"), "mine");
  EXPECT_TRUE(catalog.remove_custom_model("built", std::nullopt).empty()) << "a built-in entry is no custom model";
  // Without a provider the removal covers any provider's custom entry of that id. Only the one
  // from "r" is left, so one entry is returned.
  EXPECT_EQ(catalog.remove_custom_model("mine", std::nullopt).size(), 1u);
  EXPECT_FALSE(catalog.find_model("mine"));
}

TEST(ModelCatalogEdits, RemovingTheLastEntryOfAnIdDropsItsOwnAliases) {
  ModelCatalog catalog;
  auto custom = entry("q", "mine", types::ModelTier::Custom);
  custom.aliases = {"short"};
  ASSERT_TRUE(catalog.add_custom_model(custom));
  // This alias is added to the catalogue directly and is not in the entry's own list, so the
  // removal below must tell the two apart.
  ASSERT_TRUE(catalog.add_alias("operator", "mine"));
  EXPECT_FALSE(catalog.add_alias("SHORT", "other")) << "a taken alias is not replaced";
  EXPECT_EQ(catalog.remove_custom_model("mine", std::nullopt).size(), 1u);
  EXPECT_FALSE(catalog.alias_target("short"));
  EXPECT_EQ(catalog.alias_target("operator"), "mine") << "an alias the entry did not bring stays";
}

TEST(ModelCatalogEdits, CustomModelsAndDiscoveryPreferencesReadBackAsWritten) {
  testing::TempDir dir;
  ModelCatalog catalog;
  catalog.add_model(entry("p", "built", types::ModelTier::Smart));
  auto custom = entry("q", "mine", types::ModelTier::Custom);
  // Sets a field that entry() leaves alone, so the comparison after rereading also covers a value
  // that is not in every entry.
  custom.image_input_cost_per_m = 2.5;
  ASSERT_TRUE(catalog.add_custom_model(custom));
  // The test never creates the "data" directory itself; the save has to succeed all the same.
  const auto models_file = dir.path() / "data" / "custom_models.json";
  ASSERT_TRUE(catalog.save_custom_models(models_file));
  const auto text = core::read_file(models_file);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("built"), std::string::npos) << "only custom entries are kept";

  types::ProviderInfo provider;
  provider.id = "q";
  catalog.add_provider(provider);
  ASSERT_TRUE(catalog.set_provider_discover_preference("q", true));
  // A preference needs a provider record, so an unknown id is refused.
  EXPECT_FALSE(catalog.set_provider_discover_preference("nobody", true));
  const auto prefs_file = dir.path() / "data" / "provider_discovery.json";
  ASSERT_TRUE(catalog.save_discover_prefs(prefs_file));

  ModelCatalog reread;
  // This is the test's own object, which the preference call on the first catalogue did not touch.
  // The preference checked below therefore has to come from the file.
  reread.add_provider(provider);
  reread.load_custom_models(models_file);
  reread.load_discover_prefs(prefs_file);
  const auto* found = reread.find_model("mine");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, custom);
  EXPECT_TRUE(reread.get_provider("q")->discover_models);
  EXPECT_EQ(reread.provider_discover_preference("q"), true);

  // Putting the earlier state back removes a preference that was none.
  reread.restore_provider_discover_preference("q", false, std::nullopt);
  // The stored preference is now empty, which is different from a stored false.
  EXPECT_FALSE(reread.provider_discover_preference("q"));
  // The file from the earlier save still exists at this point, so saving an empty map has to
  // delete it and still report success.
  ASSERT_TRUE(reread.save_discover_prefs(prefs_file));
  EXPECT_FALSE(std::filesystem::exists(prefs_file)) << "an empty map leaves no file";
}

TEST(ModelCatalogEdits, FreeOpenRouterReplacementStaysWithTheVendor) {
  ModelCatalog catalog;
  for (const auto* id : {"openrouter/paid/model", "other/small:free", "meta/big:free", "meta/gone:free"}) {
    catalog.add_model(entry("openrouter", id, types::ModelTier::Balanced));
  }
  types::ProviderInfo provider;
  provider.id = "openrouter";
  catalog.add_provider(provider);
  // The live list leaves out "meta/gone:free" although the catalogue has an entry for it, so the
  // checks below can tell which of the two sources is used.
  catalog.set_provider_available_models("openrouter", {"other/small:free", "meta/big:free"});
  // The vendor is the part before the slash once a leading "openrouter/" is dropped:
  // "openrouter/meta/gone:free" gives "meta", whose listed free model is "meta/big:free". The
  // vendor "nobody" has none, so the answer is "other/small:free", the first in the live list.
  const struct {
    std::string model;
    std::optional<std::string> replacement;
  } cases[] = {
      {"meta/gone:free", "meta/big:free"},
      {"openrouter/meta/gone:free", "meta/big:free"},
      {"nobody/else:free", "other/small:free"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog.closest_free_openrouter_model(c.model), c.replacement) << c.model;
  // The paid model was added first, yet the default is a free model from the live list.
  EXPECT_EQ(catalog.automatic_default_model_for_provider("openrouter"), "other/small:free");
  EXPECT_EQ(catalog.live_model_availability("openrouter", "meta/gone:free"), false)
      << "the live list decides, not the catalogue entry";
  // The "openrouter/" prefix is ignored here too, since the list holds only "meta/big:free".
  EXPECT_EQ(catalog.live_model_availability("openrouter", "openrouter/meta/big:free"), true);
  // With no list recorded the answer is empty, not false: absence cannot be told from ignorance.
  EXPECT_FALSE(catalog.live_model_availability("nobody", "x"));
}


TEST(ModelCatalogEdits, TheManagedRelayEntryNeverTakesOverAnExplicitOne) {
  ModelCatalog fresh;
  // Trimming the spaces and then the trailing slash leaves nothing, so this counts as blank.
  EXPECT_FALSE(fresh.ensure_managed_tovrinet(" / "));
  EXPECT_EQ(fresh.get_provider("tovrinet"), nullptr) << "a blank address creates nothing";
  // The outer spaces and all three trailing slashes go, so the stored address ends in "v1".
  ASSERT_TRUE(fresh.ensure_managed_tovrinet("  https://relay.example/v1///  "));
  const auto* made = fresh.get_provider("tovrinet");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->base_url, "https://relay.example/v1");
  EXPECT_TRUE(made->managed);
  EXPECT_TRUE(made->key_required);
  EXPECT_EQ(made->auth_status, types::AuthStatus::AutoDetected);

  ModelCatalog explicit_one;
  types::ProviderInfo mine;
  mine.id = "tovrinet";
  mine.base_url = "https://mine.example/v1";
  // An entry with the managed id but set up by hand. The call below must return false and leave
  // both its address and its status as they are.
  mine.is_custom = true;
  mine.auth_status = types::AuthStatus::Configured;
  explicit_one.add_provider(mine);
  EXPECT_FALSE(explicit_one.ensure_managed_tovrinet("https://relay.example/v1"));
  EXPECT_EQ(explicit_one.get_provider("tovrinet")->base_url, "https://mine.example/v1");
  EXPECT_EQ(explicit_one.get_provider("tovrinet")->auth_status, types::AuthStatus::Configured);

  ModelCatalog suppressed;
  // Suppression goes by id and is set here before any such provider exists, so it has to stop the
  // creation itself.
  suppressed.suppress_provider("tovrinet");
  EXPECT_FALSE(suppressed.ensure_managed_tovrinet("https://relay.example/v1"));
  EXPECT_EQ(suppressed.get_provider("tovrinet"), nullptr);
}

}  // namespace
}  // namespace corvexa::runtime
