// The agent-type version history on a real database file: one row per
// distinct text whatever the change source, and the newest 50 kept.

#include "memory/versions/template_version_store.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

class TemplateVersionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
  }

  // (text, source) of `name`'s rows, oldest first.
  std::vector<std::pair<std::string, std::string>> rows(std::string_view name) {
    // EXPECT is used instead of ASSERT because a fatal assertion needs a function that returns
    // void.
    auto c = pool_->get();
    EXPECT_TRUE(c);
    auto stmt = (*c)->prepare(
        "SELECT manifest_toml, change_source FROM template_versions WHERE template_name = ?1 ORDER BY id");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_all(std::string(name)));
    std::vector<std::pair<std::string, std::string>> out;
    // An outer failure from step() ends the loop, and an inner false value means that no row is
    // left.
    while (auto row = stmt->step()) {
      if (!*row) break;
      out.emplace_back(stmt->get<std::string>(0).value(), stmt->get<std::string>(1).value());
    }
    return out;
  }

  testing::TempDir dir_;
  // Declared after dir_, so it is destroyed first and the fixture lets go of the pool before the
  // directory object.
  std::shared_ptr<ConnectionPool> pool_;
};

// A text is compared with the newest row of the same name, not with the whole history. The
// "radur-tool" write repeats the newest text and adds nothing, while the "restore" write repeats
// the first text after a different one and gets a row of its own. That leaves three rows for
// "coder", and "other" is counted apart.
TEST_F(TemplateVersionStoreTest, OneRowPerDistinctTextWhateverTheSource) {
  const TemplateVersionStore store(pool_);
  ASSERT_TRUE(store.record_version("coder", "name = \"coder\"\n", "create"));
  ASSERT_TRUE(store.record_version("coder", "name = \"coder\"\n", "radur-tool"));
  ASSERT_TRUE(store.record_version("other", "name = \"coder\"\n", "create"));
  ASSERT_TRUE(store.record_version("coder", "name = \"coder\"\nversion = \"2\"\n", "dashboard"));
  ASSERT_TRUE(store.record_version("coder", "name = \"coder\"\n", "restore"));
  const std::vector<std::pair<std::string, std::string>> expected{
      {"name = \"coder\"\n", "create"},
      {"name = \"coder\"\nversion = \"2\"\n", "dashboard"},
      {"name = \"coder\"\n", "restore"}};
  EXPECT_EQ(rows("coder"), expected);
  EXPECT_EQ(rows("other").size(), 1u);
}

TEST_F(TemplateVersionStoreTest, TheNewestFiftyAreKept) {
  const TemplateVersionStore store(pool_);
  // The bound is inclusive, so one version more than the limit is written: v0 to v50 makes 51, and
  // only v0 has to go.
  for (int i = 0; i <= static_cast<int>(kTemplateVersionsKept); ++i) {
    ASSERT_TRUE(store.record_version("t", "v" + std::to_string(i), "toml"));
  }
  const auto kept = rows("t");
  ASSERT_EQ(kept.size(), kTemplateVersionsKept);
  EXPECT_EQ(kept.front().first, "v1");
  EXPECT_EQ(kept.back().first, "v50");
}

}  // namespace
}  // namespace corvexa::memory
