#include "memory/knowledge/kv_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

class KvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    pool_ = *pool;
    store_ = std::make_unique<KvStore>(pool_);
  }
  std::int64_t version(const types::RadurId& radur, std::string_view key) {
    auto c = pool_->get();
    EXPECT_TRUE(c);
    auto v = (*c)->query_row<std::int64_t>("SELECT version FROM kv_store WHERE radur_id = ?1 AND key = ?2",
                                           radur.to_string(), key);
    return v ? *v : -1;
  }
  testing::TempDir dir_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<KvStore> store_;
  types::RadurId alpha_ = types::RadurId::random();
  types::RadurId beta_ = types::RadurId::random();
};

TEST_F(KvStoreTest, WritesCountVersionsPerAgentAndReadBackTheValue) {
  EXPECT_EQ(store_->set(alpha_, "colour", Json("blue")).value(), KvWrite::Created);
  EXPECT_EQ(store_->set(alpha_, "colour", Json{{"shade", "navy"}, {"n", 2}}).value(), KvWrite::Updated);
  EXPECT_EQ(version(alpha_, "colour"), 2);
  EXPECT_EQ(store_->get(alpha_, "colour").value(), (Json{{"shade", "navy"}, {"n", 2}}));
  EXPECT_EQ(store_->set(alpha_, "nothing", Json()).value(), KvWrite::Created);
  EXPECT_EQ(store_->get(alpha_, "nothing").value(), Json());
  EXPECT_FALSE(store_->get(beta_, "colour").value()) << "another agent's key space";
  EXPECT_FALSE(store_->get(alpha_, "missing").value());
}

TEST_F(KvStoreTest, KeysAscendAndPrefixesMatchBytesNotPatterns) {
  for (const char* key : {"b_2", "a%", "b_1", "bx", "c"}) ASSERT_TRUE(store_->set(alpha_, key, Json(1)));
  ASSERT_TRUE(store_->set(beta_, "b_9", Json(1)));
  EXPECT_EQ(store_->keys(alpha_).value(), (std::vector<std::string>{"a%", "b_1", "b_2", "bx", "c"}));
  // "_" and "%" are ordinary bytes of the prefix, not wildcards.
  EXPECT_EQ(store_->keys_with_prefix(alpha_, "b_", 10).value(), (std::vector<std::string>{"b_1", "b_2"}));
  EXPECT_EQ(store_->keys_with_prefix(alpha_, "b", 2).value(), (std::vector<std::string>{"b_1", "b_2"}));
  EXPECT_EQ(store_->keys_with_prefix(alpha_, "%", 10).value(), std::vector<std::string>{});
}

TEST_F(KvStoreTest, StoredTextThatIsNotJsonIsASerializationError) {
  auto c = pool_->get();
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->execute("INSERT INTO kv_store (radur_id, key, value, version, updated_at) VALUES (?1, 'k', "
                            "'not json', 1, 'now')",
                            alpha_.to_string()));
  auto read = store_->get(alpha_, "k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), types::CorvexaError::Kind::Serialization);
}

}  // namespace
}  // namespace corvexa::memory
