#include "memory/knowledge/semantic_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using types::MemorySource;

// An external index that records what it was given and can be told to fail.
class RecordingIndex final : public types::VectorStore {
 public:
  std::expected<void, types::CorvexaError> insert(std::string_view id, std::span<const float>, std::string_view,
                                                  const types::MemoryMetadata&) override {
    if (fail) return std::unexpected(types::CorvexaError::memory_msg("index down"));
    inserted.emplace_back(id);
    return {};
  }
  std::expected<std::vector<types::VectorSearchResult>, types::CorvexaError> search(
      std::span<const float>, std::size_t, const std::optional<types::MemoryFilter>&) override {
    return std::vector<types::VectorSearchResult>{};
  }
  std::expected<void, types::CorvexaError> remove(std::string_view) override { return {}; }
  std::expected<std::map<std::string, std::vector<float>>, types::CorvexaError> get_embeddings(
      std::span<const std::string>) override {
    return std::map<std::string, std::vector<float>>{};
  }
  std::string_view backend_name() const override { return "recording"; }

  bool fail = false;
  std::vector<std::string> inserted;
};

class SemanticStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    store_.emplace(*pool);
  }

  std::expected<types::MemoryId, types::CorvexaError> remember(std::string_view content,
                                                               const types::MemoryMetadata& metadata = {},
                                                               std::optional<std::vector<float>> vector = {}) {
    std::optional<std::span<const float>> span;
    if (vector) span = std::span<const float>(*vector);
    return store_->remember(agent_, content, MemorySource::Conversation, "episodic", metadata, span, std::nullopt);
  }
  std::vector<types::MemoryFragment> recall(std::string_view query, std::optional<std::vector<float>> vector = {},
                                            bool bump = true) {
    std::optional<std::span<const float>> span;
    if (vector) span = std::span<const float>(*vector);
    auto found = store_->recall(query, 10, std::nullopt, span, bump);
    EXPECT_TRUE(found) << found.error().display();
    return found ? *found : std::vector<types::MemoryFragment>{};
  }

  corvexa::testing::TempDir dir_;
  std::optional<SemanticStore> store_;
  types::RadurId agent_ = types::RadurId::random();
};

TEST_F(SemanticStoreTest, TextQueryMatchesLiterallyWithWildcardsEscaped) {
  ASSERT_TRUE(remember("discount of 50% today"));
  ASSERT_TRUE(remember("discount of 500 today"));
  ASSERT_TRUE(remember("snake_case names"));
  ASSERT_TRUE(remember("snakeXcase names"));
  for (const auto& [query, expected] : std::vector<std::pair<std::string, std::string>>{
           {"50%", "discount of 50% today"}, {"snake_case", "snake_case names"}}) {
    const auto found = recall(query);
    ASSERT_EQ(found.size(), 1u) << query;
    EXPECT_EQ(found[0].content, expected);
  }
  EXPECT_EQ(recall("").size(), 4u);
  EXPECT_TRUE(recall("absent").empty());
}

TEST_F(SemanticStoreTest, ConfidenceComesFromMetadataClamped) {
  ASSERT_TRUE(remember("high", {{"confidence", 7.5}}));
  ASSERT_TRUE(remember("low", {{"confidence", -1}}));
  ASSERT_TRUE(remember("text", {{"confidence", "very"}}));
  std::map<std::string, float> by_content;
  for (const auto& m : recall("")) by_content[m.content] = m.confidence;
  EXPECT_EQ(by_content["high"], 1.0f);
  EXPECT_EQ(by_content["low"], 0.0f);
  EXPECT_EQ(by_content["text"], 1.0f);
}

TEST_F(SemanticStoreTest, VectorRecallScoresOnlyTheActiveModel) {
  store_->set_embedding_model("model-a");
  ASSERT_TRUE(remember("near", {}, std::vector<float>{1, 0}));
  ASSERT_TRUE(remember("far", {}, std::vector<float>{0, 1}));
  store_->set_embedding_model("model-b");
  EXPECT_EQ(store_->active_embedding_model(), "model-b");
  ASSERT_TRUE(remember("new model", {}, std::vector<float>{1, 0}));

  const auto found = recall("", std::vector<float>{1, 0});
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].content, "new model");
  store_->set_embedding_model("");
  EXPECT_EQ(store_->active_embedding_model(), std::nullopt);
}

TEST_F(SemanticStoreTest, AccessIsBumpedOnlyWhenAsked) {
  ASSERT_TRUE(remember("counted"));
  recall("counted", {}, false);
  EXPECT_EQ(recall("counted", {}, false)[0].access_count, 0u);
  recall("counted");
  EXPECT_EQ(recall("counted", {}, false)[0].access_count, 1u);
}

// A mirror that refuses leaves the committed row with its id returned, so a
// caller has no reason to store the memory again.
TEST_F(SemanticStoreTest, ExternalIndexMirrorsVectorsAndAFailedMirrorKeepsTheRow) {
  auto index = std::make_shared<RecordingIndex>();
  store_->set_vector_store(index);
  auto id = remember("mirrored", {}, std::vector<float>{1, 2});
  ASSERT_TRUE(id) << id.error().display();
  ASSERT_EQ(index->inserted.size(), 1u);
  EXPECT_EQ(index->inserted[0], id->to_string());
  ASSERT_TRUE(remember("no vector"));
  EXPECT_EQ(index->inserted.size(), 1u);

  index->fail = true;
  auto kept = remember("row stays", {}, std::vector<float>{3, 4});
  ASSERT_TRUE(kept) << kept.error().display();
  const auto rows = recall("row stays");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, *kept);
  EXPECT_EQ(index->inserted.size(), 1u);
}

}  // namespace
}  // namespace corvexa::memory
