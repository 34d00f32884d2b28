// The profile catalogue: the builtin set, the user's file merged over it,
// the fallbacks for unreadable and malformed files, and the cache.

#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.h"
#include "runtime/catalog/profile_catalog.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvexa::runtime {
using namespace corvexa::runtime::catalog;
namespace {

// The names keep the catalogue's order, so comparing the lists checks the sorting as well as the
// members.
std::vector<std::string> names(const ProfileCatalog& catalog) {
  std::vector<std::string> out;
  for (const auto& p : catalog.profiles) out.push_back(p.name);
  return out;
}

TEST(ProfileCatalog, BuiltinProfilesSortedByName) {
  testing::TempDir home;
  // The home is empty, so the named file does not exist and only the builtin set can answer.
  const ProfileCatalog catalog = ProfileCatalog::load_cached(home.path(), "model_profiles.toml");
  EXPECT_EQ(names(catalog), (std::vector<std::string>{"architect", "coder", "quick", "researcher"}));
  const auto& quick = catalog.profiles[2];
  EXPECT_EQ(quick.model, "haiku");
  EXPECT_EQ(quick.cost_tier, types::CostTier::Cheap);
  EXPECT_EQ(quick.max_complexity, 0.3f);
  EXPECT_EQ(quick.tags.size(), 11u);
  EXPECT_FALSE(quick.context_window);
}

TEST(ProfileCatalog, FileReplacesByNameAddsAndFallsBack) {
  testing::TempDir home;
  const auto file = home / "model_profiles.toml";
  // The file holds an unknown top-level key, which does no harm, a profile named like a builtin
  // one, and a new profile.
  ASSERT_TRUE(core::atomic_write(file,
                                 "other = 1\n[[profiles]]\nname = \"coder\"\nprovider = \"openai\"\nmodel = \"gpt\"\n"
                                 "tags = [\"Code\", \"CODE\"]\n[[profiles]]\nname = \"Alpha\"\nprovider = \"p\"\n"
                                 "model = \"m\"\n",
                                 core::FileMode::Normal));
  ProfileCatalog catalog = ProfileCatalog::load_cached(home.path(), "model_profiles.toml");
  // Names sort by bytes, so the capital A puts Alpha before architect and moves coder to index 2.
  EXPECT_EQ(names(catalog), (std::vector<std::string>{"Alpha", "architect", "coder", "quick", "researcher"}));
  EXPECT_EQ(catalog.profiles[2].provider, "openai");
  // Tags are lowercased before they enter the set, so Code and CODE become one. No builtin tag is
  // left, which shows that the profile is replaced whole and not merged.
  EXPECT_EQ(catalog.profiles[2].tags, (std::set<std::string, std::less<>>{"code"}));

  testing::LogCapture log(core::log::Level::Warn);
  const auto other = home / "custom.toml";
  // This profile has a name but no provider or model, which makes the file malformed.
  ASSERT_TRUE(core::atomic_write(other, "[[profiles]]\nname = \"x\"\n", core::FileMode::Normal));
  catalog = ProfileCatalog::load_cached(home.path(), other.string());  // absolute path stands for itself
  // Four profiles means the builtin set alone: neither x nor the Alpha of the earlier file is in
  // it.
  EXPECT_EQ(catalog.profiles.size(), 4u);
  EXPECT_EQ(log.count("model_profiles.toml malformed"), 1u);
  // The same path and time: the cached answer, no second warning.
  (void)ProfileCatalog::load_cached(home.path(), other.string());
  EXPECT_EQ(log.count("model_profiles.toml malformed"), 1u);
  // A folder exists at its path but cannot be read as a file, so it gets the unreadable warning
  // and not the malformed one.
  std::filesystem::create_directory(home / "folder.toml");
  EXPECT_EQ(ProfileCatalog::load_cached(home.path(), "folder.toml").profiles.size(), 4u);
  EXPECT_EQ(log.count("model_profiles.toml unreadable"), 1u);
}

}  // namespace
}  // namespace corvexa::runtime
