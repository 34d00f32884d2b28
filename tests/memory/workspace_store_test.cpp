#include "memory/workspace_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "memory/database.h"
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
  EXPECT_EQ(*again, *made);
  auto read = store_->get_default(agent_);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *made);
  EXPECT_FALSE(store_->get_default(types::RadurId::random()));
}

TEST_F(WorkspaceStoreTest, RacingCallersGetTheSameRow) {
  std::vector<std::optional<Workspace>> results(4);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] {
        auto made = store_->ensure_default(agent_);
        if (made) result = *made;
      });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->id, results[0]->id);
  }
}

}  // namespace
}  // namespace corvexa::memory
