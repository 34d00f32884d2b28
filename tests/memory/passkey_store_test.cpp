// The passkey credential store over a real database: ownership on delete,
// the compare-and-update that lets only one of two logins store its
// successor state, the order of a user's list, and absent optional columns.

#include "memory/passkey_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

class PasskeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 4);
    ASSERT_TRUE(pool) << pool.error().display();
    store_ = std::make_unique<SqlitePasskeyStore>(*pool);
  }
  void add(std::string id, std::string user, std::int64_t created) {
    PasskeyRecord r = new_record(std::move(id), std::move(user), "state-0", std::nullopt);
    r.created_at = created;
    ASSERT_TRUE(store_->insert(r));
  }

  testing::TempDir dir_;
  std::unique_ptr<SqlitePasskeyStore> store_;
};

TEST_F(PasskeyStoreTest, RecordsBelongToTheirUser) {
  add("c30", "ada", 30);
  add("c10", "ada", 10);
  add("c20", "ada", 20);
  add("b1", "bob", 5);
  auto listed = store_->list_for_user("ada");
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& r : *listed) ids.push_back(r.credential_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c10", "c20", "c30"}));
  EXPECT_TRUE(store_->list_for_user("nobody")->empty());
  EXPECT_EQ(*store_->count_for_user("ada"), 3u);

  // A fresh record reads back with both optional columns absent.
  const auto got = store_->get("b1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->label, std::nullopt);
  EXPECT_EQ((*got)->last_used_at, std::nullopt);
  EXPECT_EQ(*store_->get("unknown"), std::nullopt);

  // The same id again is refused and the stored row kept.
  auto again = store_->insert(new_record("b1", "mallory", "other", "x"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().display().starts_with("sqlite: "));
  EXPECT_EQ((*store_->get("b1"))->user_name, "bob");

  // Another user's name deletes nothing.
  EXPECT_FALSE(*store_->remove("b1", "ada"));
  EXPECT_TRUE(*store_->get("b1"));
  EXPECT_TRUE(*store_->remove("b1", "bob"));
  EXPECT_EQ(*store_->get("b1"), std::nullopt);
}

TEST_F(PasskeyStoreTest, OnlyOneLoginStoresItsSuccessorState) {
  add("c", "ada", 1);
  constexpr int kLogins = 8;
  std::vector<int> won(kLogins, 0);
  {
    std::vector<std::jthread> logins;
    for (int i = 0; i < kLogins; ++i) {
      logins.emplace_back([&, i] {
        auto done = store_->compare_and_update_cred("c", "state-0", "state-" + std::to_string(i + 1), 100 + i);
        won[i] = done && *done ? 1 : 0;
      });
    }
  }
  int winner = -1;
  for (int i = 0; i < kLogins; ++i) {
    if (won[i]) {
      EXPECT_EQ(winner, -1) << "two logins stored a successor";
      winner = i;
    }
  }
  ASSERT_NE(winner, -1);
  const auto stored = *store_->get("c");
  EXPECT_EQ(stored->cred, "state-" + std::to_string(winner + 1));
  EXPECT_EQ(stored->last_used_at, 100 + winner);

  ASSERT_TRUE(store_->remove("c", "ada"));
  EXPECT_FALSE(*store_->compare_and_update_cred("c", stored->cred, "later", 200));
}

}  // namespace
}  // namespace corvexa::memory
