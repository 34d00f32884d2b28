// Paging through the memory listing: every page, wherever it starts, holds
// the rows the whole listing holds at its positions, newest first and by id
// among equal creation times, also when a run of equal times straddles a
// page boundary and when forgotten rows and another agent's rows lie between.

#include "memory/knowledge/memory_browse.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "memory/db/database.h"
#include "memory/knowledge/knowledge_store.h"
#include "memory/knowledge/semantic_store.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

class MemoryListingTest : public ::testing::Test {
 protected:
  struct Row {
    std::string created_at;
    std::string id;
    types::RadurId radur;
  };

  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    const SemanticStore semantic(pool_);
    auto conn = pool_->get();
    ASSERT_TRUE(conn);
    // Runs of equal creation times (three, one, four, two, ...) so that
    // pages of every size below split some run.
    static constexpr int kRun[] = {3, 1, 4, 2, 5, 1, 1, 3};
    int second = 0;
    int made = 0;
    for (const int run : kRun) {
      for (int i = 0; i < run; ++i, ++made) {
        const types::RadurId& owner = made % 4 == 3 ? beta_ : alpha_;
        auto id = semantic.remember(owner, fmt::format("memory {}", made), types::MemorySource::Conversation,
                                    "user_memory", {}, std::nullopt, std::nullopt);
        ASSERT_TRUE(id) << id.error().display();
        const std::string created = fmt::format("2026-12-29T07:00:{:02}+00:00", second);
        ASSERT_TRUE((*conn)->execute("UPDATE memories SET created_at = ?1 WHERE id = ?2", created, id->to_string()));
        if (made % 5 == 4) {
          ASSERT_TRUE(semantic.forget(*id).value());
          continue;
        }
        live_.push_back(Row{created, id->to_string(), owner});
      }
      ++second;
    }
    std::sort(live_.begin(), live_.end(), [](const Row& a, const Row& b) {
      return std::tie(a.created_at, a.id) > std::tie(b.created_at, b.id);
    });
  }

  // The ids of the whole listing (of `radur` when given), newest first.
  std::vector<std::string> expected(const std::optional<types::RadurId>& radur) const {
    std::vector<std::string> out;
    for (const Row& row : live_) {
      if (!radur || row.radur == *radur) out.push_back(row.id);
    }
    return out;
  }

  ProactiveMemoryStore store() const {
    return ProactiveMemoryStore(KnowledgeStore(pool_), SemanticStore(pool_), types::ProactiveMemoryConfig{});
  }

  testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  types::RadurId alpha_ = types::RadurId::random();
  types::RadurId beta_ = types::RadurId::random();
  std::vector<Row> live_;
  MemoryNamespaceGuard guard_{types::UserMemoryAccess{{"*"}, {}, true, false, false}};
};

TEST_F(MemoryListingTest, EveryPageHoldsTheRowsOfItsPositions) {
  const ProactiveMemoryStore memories = store();
  const std::string alpha = alpha_.to_string();
  for (const std::optional<std::string_view> radur : {std::optional<std::string_view>(alpha),
                                                      std::optional<std::string_view>()}) {
    const auto want = expected(radur ? std::optional<types::RadurId>(alpha_) : std::nullopt);
    ASSERT_GT(want.size(), 10u);
    for (const std::uint64_t size : {1u, 2u, 3u, 4u, 7u, 100u}) {
      std::vector<std::string> got;
      for (std::uint64_t offset = 0; offset <= want.size(); offset += size) {
        auto page = list_page_with_guard(memories, radur, std::nullopt, std::nullopt, offset, size, guard_);
        ASSERT_TRUE(page) << page.error().display();
        EXPECT_EQ(page->total, want.size());
        EXPECT_EQ(page->items.size(), std::min<std::uint64_t>(size, want.size() - offset))
            << "offset " << offset << ", size " << size;
        for (const auto& item : page->items) got.push_back(item.id);
      }
      EXPECT_EQ(got, want) << (radur ? "one agent" : "every agent") << ", pages of " << size;
    }
    auto beyond = list_page_with_guard(memories, radur, std::nullopt, std::nullopt, want.size() + 5, 3, guard_);
    ASSERT_TRUE(beyond) << beyond.error().display();
    EXPECT_TRUE(beyond->items.empty());
    EXPECT_EQ(beyond->total, want.size());
  }
}

// A level filter takes the plain road; its pages agree with the whole list
// all the same.
TEST_F(MemoryListingTest, AFilteredListingPagesTheSameRows) {
  const ProactiveMemoryStore memories = store();
  const std::string alpha = alpha_.to_string();
  const auto want = expected(alpha_);
  std::vector<std::string> got;
  for (std::uint64_t offset = 0; offset < want.size(); offset += 3) {
    auto page = list_page_with_guard(memories, alpha, types::MemoryLevel::User, std::nullopt, offset, 3, guard_);
    ASSERT_TRUE(page) << page.error().display();
    for (const auto& item : page->items) got.push_back(item.id);
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace corvexa::memory
