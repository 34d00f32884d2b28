// The manifest version history on a real database file: a repeat of the
// newest text under the same label is one row, another label is another
// row, the newest 50 per agent are kept, and reads stay within one agent.

#include "memory/versions/manifest_version_store.h"

#include <gtest/gtest.h>

#include <string>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

class ManifestVersionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
  }

  // Destroyed after the pool, since members go in reverse order of declaration.
  testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
};

TEST_F(ManifestVersionStoreTest, RepeatsUnderOneLabelAreOneRowAndReadsStayWithTheAgent) {
  const ManifestVersionStore store(pool_);
  ASSERT_TRUE(store.record_version("a", "alpha", "v = 1\n", "api"));
  ASSERT_TRUE(store.record_version("a", "alpha", "v = 1\n", "api"));
  // The text is the same as the newest, but the label differs, so this call adds a row: three
  // calls for "a" leave two versions.
  ASSERT_TRUE(store.record_version("a", "alpha", "v = 1\n", "suspend"));
  ASSERT_TRUE(store.record_version("b", "beta", "v = 9\n", "api"));

  const auto versions = store.list_versions("a", 10);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[0].change_source, "suspend") << "newest first";
  EXPECT_EQ((*versions)[1].change_source, "api");
  EXPECT_EQ((*versions)[0].radur_name, "alpha");

  const auto own = store.get_version("a", (*versions)[1].id);
  // The outer result tells whether the read worked, the inner one whether the version exists; both
  // are needed before the value is used.
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((**own).manifest_toml, "v = 1\n");
  const auto other = store.list_versions("b", 10);
  ASSERT_TRUE(other && other->size() == 1);
  // The id is real but belongs to "b". The lookup succeeds and holds nothing, just as for an id
  // that does not exist.
  const auto foreign = store.get_version("a", other->front().id);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(*foreign) << "another agent's version reads as missing";
  EXPECT_EQ(store.list_versions("a", 1)->size(), 1u);
}

TEST_F(ManifestVersionStoreTest, KeepsTheNewestFiftyPerAgent) {
  const ManifestVersionStore store(pool_);
  // The <= makes 51 versions, one more than is kept. Each text is different, as repeats under one
  // label would fold into one row.
  for (int i = 0; i <= static_cast<int>(kManifestVersionsKept); ++i) {
    ASSERT_TRUE(store.record_version("a", "alpha", "v = " + std::to_string(i) + "\n", "api"));
  }
  // The limit of 100 is above the number kept, so a count of 50 comes from pruning and not from
  // the limit.
  const auto versions = store.list_versions("a", 100);
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), kManifestVersionsKept);
  // Versions 0 to 50 were written and 0 was dropped; these literals hold only while
  // kManifestVersionsKept is 50.
  EXPECT_EQ(versions->front().manifest_toml, "v = 50\n");
  EXPECT_EQ(versions->back().manifest_toml, "v = 1\n") << "the oldest went";
}

}  // namespace
}  // namespace corvexa::memory
