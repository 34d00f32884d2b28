/*
 * Checks how an agent's default workspace is created and read back from a real database file.
 * get_default only reads and fails when there is no row, while ensure_default creates the row once
 * and afterwards returns the same one, also to callers on several threads. The last test fixes the
 * JSON form.
 */
#include "memory/workspace_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/serde/serde.h"
#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

class WorkspaceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 4);
    ASSERT_TRUE(pool) << pool.error().display();
    store_.emplace(*pool);
  }

  corvexa::testing::TempDir dir_;
  // Optional because the store needs the pool, which exists only once SetUp has opened the
  // database.
  std::optional<WorkspaceStore> store_;
  types::RadurId agent_ = types::RadurId::random();
};

TEST_F(WorkspaceStoreTest, MissingDefaultIsAMemoryError) {
  auto missing = store_->get_default(agent_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), types::CorvexaError::Kind::Memory);
  EXPECT_NE(missing.error().display().find("default workspace missing"), std::string::npos);
}

TEST_F(WorkspaceStoreTest, EnsureCreatesGeneralOnceAndGetReadsIt) {
  auto made = store_->ensure_default(agent_);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->name, "General");
  EXPECT_TRUE(made->is_default);
  EXPECT_EQ(made->radur_id, agent_);
  auto again = store_->ensure_default(agent_);
  ASSERT_TRUE(again);
  // Equality covers the id and both times, so the second call must not touch the row.
  EXPECT_EQ(*again, *made);
  auto read = store_->get_default(agent_);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *made);
  EXPECT_FALSE(store_->get_default(types::RadurId::random()));
}

TEST_F(WorkspaceStoreTest, RacingCallersGetTheSameRow) {
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<std::optional<Workspace>> results(4);
  {
    // The jthreads join at the end of this block, so every result is final before it is read.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] {
        auto made = store_->ensure_default(agent_);
        // A failed call leaves the element empty, and the main thread reports it below.
        if (made) result = *made;
      });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->id, results[0]->id);
  }
}

TEST_F(WorkspaceStoreTest, JsonFormHasSixKeysInOrderWithIdsAsText) {
  auto made = store_->ensure_default(agent_);
  ASSERT_TRUE(made) << made.error().display();
  // Stored times are UTC with the offset written out.
  EXPECT_TRUE(made->created_at.ends_with("+00:00")) << made->created_at;
  EXPECT_EQ(serde::to_json(*made), R"({"id":")" + made->id.to_string() + R"(","radur_id":")" + agent_.to_string() +
                                       R"(","name":"General","is_default":true,"created_at":")" + made->created_at +
                                       R"(","updated_at":")" + made->updated_at + R"("})");
  Workspace other = *made;
  other.is_default = false;
  EXPECT_NE(serde::to_json(other).find(R"("is_default":false)"), std::string::npos);
}

}  // namespace
}  // namespace corvexa::memory
