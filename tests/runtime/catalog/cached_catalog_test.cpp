// Provider catalogue files merged into a running catalogue, and the
// registry's cached community catalogue read as a whole.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runtime/catalog/model_catalog.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

namespace fs = std::filesystem;

std::string model(std::string_view id, std::string_view extra = "") {
  return fmt::format("[[models]]\nid = \"{}\"\ndisplay_name = \"{}\"\ntier = \"smart\"\ninput_cost_per_m = 1\n"
                     "output_cost_per_m = 2\ncontext_window = 1000\nmax_output_tokens = 100\n{}",
                     id, id, extra);
}

ModelCatalog base() {
  return ModelCatalog::from_sources(
      {{"[provider]\nid = \"p\"\ndisplay_name = \"Old\"\napi_key_env = \"P_KEY\"\nbase_url = \"https://old\"\n" +
            model("a"),
        "test"}},
      std::nullopt);
}

TEST(CachedCatalog, AFileUpdatesItsProviderAndAddsEachModelOnce) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "p.toml";
  testing::write_file(file, "[provider]\nid = \"p\"\ndisplay_name = \"\"\napi_key_env = \"  \"\nbase_url = "
                            "\"https://new\"\nkey_required = false\n" +
                                model("A") + model("b", "aliases = [\"Fast\"]\n") + model("c", "provider = \"q\"\n"));
  ModelCatalog catalog = base();
  ASSERT_TRUE(catalog.add_alias("taken", "a"));
  auto added = catalog.load_catalog_file(file);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 2u);  // "A" is "a" of the same provider, letter case aside
  const auto* p = catalog.get_provider("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->display_name, "");          // the file's value, even empty
  EXPECT_EQ(p->base_url, "https://new");
  EXPECT_EQ(p->api_key_env, "P_KEY");      // a blank variable changes nothing
  EXPECT_FALSE(p->key_required);
  EXPECT_EQ(p->model_count, 2u);
  EXPECT_EQ(catalog.alias_target("fast"), "b");
  EXPECT_EQ(catalog.load_catalog_file(file).value_or(99), 0u);  // a second load adds nothing

  // A file without a provider table skips its entries that name none.
  testing::write_file(dir.path() / "loose.toml", model("orphan") + model("kept", "provider = \"p\"\n"));
  EXPECT_EQ(catalog.load_catalog_file(dir.path() / "loose.toml").value_or(99), 1u);

  const std::size_t before = catalog.models().size();
  testing::write_file(dir.path() / "bad.toml", "[provider\n");
  const auto bad = catalog.load_catalog_file(dir.path() / "bad.toml");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to parse catalog file " + (dir.path() / "bad.toml").string() + ": "))
      << bad.error();
  const auto missing = catalog.load_catalog_file(dir.path() / "none.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to read catalog file ")) << missing.error();
  EXPECT_EQ(catalog.models().size(), before);
}

TEST(CachedCatalog, TheRegistryFolderIsMergedWithItsAliases) {
  testing::TempDir home;
  const fs::path providers = home.path() / "registry" / "providers";
  ModelCatalog catalog = base();
  testing::LogCapture log;

  // No providers folder: not even the registry's aliases file is read.
  testing::write_file(home.path() / "registry" / "aliases.toml", "[aliases]\nouter = \"a\"\n");
  catalog.load_cached_catalog_for(home.path());
  EXPECT_FALSE(catalog.alias_target("outer"));
  EXPECT_TRUE(log.text().empty()) << log.text();

  testing::write_file(providers / "x.toml", "[provider]\nid = \"x\"\n" + model("x1") + model("x2") + model("x3"));
  testing::write_file(providers / "y.toml", "[provider]\nid = \"y\"\n" + model("y1"));
  testing::write_file(providers / "broken.toml", "[[models]\n");
  testing::write_file(providers / "notes.txt", model("ignored", "provider = \"x\"\n"));
  testing::write_file(providers / "aliases.toml", "[aliases]\nFast = \"x1\"\ntaken = \"y1\"\n");
  ASSERT_TRUE(catalog.add_alias("taken", "a"));
  catalog.load_cached_catalog_for(home.path());
  EXPECT_EQ(log.count("Loaded 4 cached community models"), 1u) << log.text();
  EXPECT_EQ(log.count("Skipping catalog file " + (providers / "broken.toml").string()), 1u) << log.text();
  EXPECT_EQ(catalog.get_provider("x")->model_count, 3u);
  EXPECT_EQ(catalog.alias_target("fast"), "x1");
  EXPECT_EQ(catalog.alias_target("taken"), "a");    // the catalogue's own alias wins
  EXPECT_FALSE(catalog.alias_target("outer"));      // only the first aliases file is read
}

}  // namespace
}  // namespace corvexa::runtime
