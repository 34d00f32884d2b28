#include "memory/knowledge/semantic_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "memory/db/database.h"
#include "memory/knowledge/embedding_census.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using types::MemorySource;

// An external index that records what it was given and can be told to fail.
class RecordingIndex final : public types::VectorStore {
 public:
  // A refused insert returns before it is recorded, so the list holds accepted ids only. A removal
  // is recorded first and refused afterwards.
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
  std::expected<void, types::CorvexaError> remove(std::string_view id) override {
    removed.emplace_back(id);
    if (fail) return std::unexpected(types::CorvexaError::memory_msg("index down"));
    return {};
  }
  std::expected<std::map<std::string, std::vector<float>>, types::CorvexaError> get_embeddings(
      std::span<const std::string>) override {
    return std::map<std::string, std::vector<float>>{};
  }
  std::string_view backend_name() const override { return "recording"; }

  bool fail = false;
  std::vector<std::string> inserted;
  std::vector<std::string> removed;  // every id asked for, failed ones too
};

// Leaves the store without an external index, so a test that wants one has to attach it before it
// remembers anything.
class SemanticStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    // The store needs an open pool to be built, hence the optional that is filled here and not in
    // the constructor.
    store_.emplace(*pool);
  }

  std::expected<types::MemoryId, types::CorvexaError> remember(std::string_view content,
                                                               const types::MemoryMetadata& metadata = {},
                                                               std::optional<std::vector<float>> vector = {}) {
    std::optional<std::span<const float>> span;
    // The span only points into the vector parameter, which lives until this function returns and
    // so covers the store call.
    if (vector) span = std::span<const float>(*vector);
    return store_->remember(agent_, content, MemorySource::Conversation, "episodic", metadata, span, std::nullopt);
  }
  // Counts as an access unless told otherwise, so a test that inspects access counts must pass
  // false. The limit is ten rows and no filter is set, so rows of other agents would show up too.
  std::vector<types::MemoryFragment> recall(std::string_view query, std::optional<std::vector<float>> vector = {},
                                            bool bump = true) {
    std::optional<std::span<const float>> span;
    if (vector) span = std::span<const float>(*vector);
    auto found = store_->recall(query, 10, std::nullopt, span, bump);
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(found) << found.error().display();
    return found ? *found : std::vector<types::MemoryFragment>{};
  }

  corvexa::testing::TempDir dir_;
  std::optional<SemanticStore> store_;
  types::RadurId agent_ = types::RadurId::random();
};

// Percent and underscore are wildcards in SQL's LIKE. Taken as such, "50%" would also find
// "discount of 500 today" and "snake_case" would find "snakeXcase names", so each query must give
// exactly one row.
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
  // An empty query is no filter: it lists all four rows.
  EXPECT_EQ(recall("").size(), 4u);
  EXPECT_TRUE(recall("absent").empty());
}

// Numbers are clamped to the range from 0 to 1, so 7.5 is stored as 1 and -1 as 0. A value that is
// not a number is ignored and leaves the full confidence of 1; the memory is still stored.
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
  // Has the same vector as "near", so the similarity to the query would be equal. Only the model
  // stamp can put this row in first place.
  ASSERT_TRUE(remember("new model", {}, std::vector<float>{1, 0}));

  const auto found = recall("", std::vector<float>{1, 0});
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].content, "new model");
  // An empty name clears the active model and reads back as no model, not as a model with an empty
  // name.
  store_->set_embedding_model("");
  EXPECT_EQ(store_->active_embedding_model(), std::nullopt);
}

TEST_F(SemanticStoreTest, AccessIsBumpedOnlyWhenAsked) {
  ASSERT_TRUE(remember("counted"));
  // Recalls once without counting, so that the zero on the next line would show a bump made by
  // mistake.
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
  // A memory without a vector is stored but not sent to the index, so the list of inserted ids
  // stays at one.
  ASSERT_TRUE(remember("no vector"));
  EXPECT_EQ(index->inserted.size(), 1u);

  index->fail = true;
  auto kept = remember("row stays", {}, std::vector<float>{3, 4});
  ASSERT_TRUE(kept) << kept.error().display();
  // Passes no vector, so the row is found by its text in the database and the failing index is not
  // needed.
  const auto rows = recall("row stays");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, *kept);
  EXPECT_EQ(index->inserted.size(), 1u);
}

// Forgetting marks the row once (a second forget keeps the first time and
// sends nothing), carries the removal to the index even when the index
// refuses, and hides the memory from every recall while its keyword entry
// waits for the retention sweep.
TEST_F(SemanticStoreTest, ForgettingMarksOnceAndReachesTheIndex) {
  auto index = std::make_shared<RecordingIndex>();
  store_->set_vector_store(index);
  auto porch = remember("porch painted green", {}, std::vector<float>{1, 0});
  auto roof = remember("roof leaks", {}, std::vector<float>{0, 1});
  ASSERT_TRUE(porch && roof);

  auto forgotten = store_->forget(*porch);
  ASSERT_TRUE(forgotten) << forgotten.error().display();
  EXPECT_TRUE(*forgotten);
  EXPECT_EQ(index->removed, std::vector<std::string>{porch->to_string()});
  EXPECT_TRUE(recall("porch").empty());
  const auto listed = recall("");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, *roof);
  auto found = store_->get_by_id(*porch);
  ASSERT_TRUE(found);
  // A forgotten memory is an empty answer inside a successful result, not an error.
  EXPECT_FALSE(found->has_value());

  auto c = borrow(*store_->pool());
  ASSERT_TRUE(c);
  // Plants a recognisable time. Two forgets within the same second could write equal values, and
  // the check for 7 rules that out.
  ASSERT_TRUE((*c)->execute("UPDATE memories SET deleted_at = 7 WHERE id = ?1", porch->to_string()));
  auto again = store_->forget(*porch);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(index->removed.size(), 1u);
  EXPECT_EQ((*c)->query_row<std::int64_t>("SELECT deleted_at FROM memories WHERE id = ?1", porch->to_string()), 7);
  // Only the row is marked. The keyword entry is still there, so recall has to leave out deleted
  // rows itself and cannot rely on the entry being gone.
  EXPECT_EQ((*c)->query_row<std::int64_t>("SELECT COUNT(*) FROM memories_fts WHERE memory_id = ?1",
                                          porch->to_string()),
            1);
  // An unknown id gives false within a success. The fallback of true makes an error fail the check
  // as well.
  EXPECT_FALSE(store_->forget(types::MemoryId::random()).value_or(true));

  index->fail = true;
  auto refused = store_->forget(*roof);
  ASSERT_TRUE(refused) << refused.error().display();
  EXPECT_TRUE(*refused);
  // The index was asked before it refused, and the caller still gets true because the row had been
  // marked.
  EXPECT_EQ(index->removed.back(), roof->to_string());
  EXPECT_TRUE(recall("").empty());
  // Without an index a vector recall scans the stored vectors, and forgotten rows must stay out on
  // that path too.
  store_->set_vector_store(nullptr);
  EXPECT_TRUE(recall("", std::vector<float>{1, 0}).empty());
}

// A soft delete of many rows answers the ids it marked, and refuses a
// parameter list that does not fit the statement.
TEST_F(SemanticStoreTest, SoftDeleteAnswersTheIdsItMarked) {
  auto a = remember("one");
  auto b = remember("two");
  ASSERT_TRUE(a && b);
  // The condition "deleted = 0" keeps already marked rows out of the RETURNING list, so a second
  // run answers no ids and leaves the first deletion time alone.
  constexpr std::string_view kByAgent =
      "UPDATE memories SET deleted = 1, deleted_at = ?1 WHERE radur_id = ?2 AND deleted = 0 RETURNING id";
  // One value for two placeholders. The call has to fail before it changes anything, which the two
  // rows still recalled confirm.
  const std::array<Param, 1> short_list{Param(std::int64_t{1})};
  auto refused = store_->soft_delete_returning_ids(kByAgent, short_list);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), types::CorvexaError::Kind::Memory);
  EXPECT_EQ(recall("").size(), 2u);

  const std::array<Param, 2> params{Param(std::int64_t{1}), Param(agent_.to_string())};
  auto marked = store_->soft_delete_returning_ids(kByAgent, params);
  ASSERT_TRUE(marked) << marked.error().display();
  std::vector<std::string> sorted = *marked;
  // SQLite does not promise an order for RETURNING rows, so both lists are sorted before they are
  // compared.
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected{a->to_string(), b->to_string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
  auto none = store_->soft_delete_returning_ids(kByAgent, params);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// An external index that answers every search with the hits it is given.
class ScriptedIndex final : public types::VectorStore {
 public:
  std::expected<void, types::CorvexaError> insert(std::string_view, std::span<const float>, std::string_view,
                                                  const types::MemoryMetadata&) override {
    return {};
  }
  // Ignores the vector and the filter, so it can hand back rows that the caller may not see. The
  // limit is recorded before the failure check, so failed searches leave a trace as well.
  std::expected<std::vector<types::VectorSearchResult>, types::CorvexaError> search(
      std::span<const float>, std::size_t limit, const std::optional<types::MemoryFilter>&) override {
    asked.push_back(limit);
    if (down) return std::unexpected(types::CorvexaError::internal("HTTP vector search: connection refused"));
    std::vector<types::VectorSearchResult> out;
    for (const auto& [id, score] : hits) out.push_back({id, score, "", {}});
    return out;
  }
  std::expected<void, types::CorvexaError> remove(std::string_view) override { return {}; }
  std::expected<std::map<std::string, std::vector<float>>, types::CorvexaError> get_embeddings(
      std::span<const std::string>) override {
    return std::map<std::string, std::vector<float>>{};
  }
  std::string_view backend_name() const override { return "scripted"; }

  std::vector<std::pair<std::string, float>> hits;
  std::vector<std::size_t> asked;
  bool down = false;
};

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// With an index attached, a vector recall takes the index's ids, reads the
// rows itself (so what the index should not have returned stays out) and
// fuses a text pass when there is a query.
TEST_F(SemanticStoreTest, VectorRecallThroughTheIndexReadsItsOwnRowsAndFusesTheTextPass) {
  auto index = std::make_shared<ScriptedIndex>();
  store_->set_vector_store(index);
  // None of these rows has a stored vector, so a similarity in a result can come only from the
  // scores of the index.
  const auto alpha = remember("alpha fact");
  const auto beta = remember("beta fact");
  const auto gamma = remember("gamma note");
  const auto theirs = store_->remember(types::RadurId::random(), "other agent fact", MemorySource::Conversation,
                                       "episodic", {}, std::nullopt, std::nullopt);
  const auto peer = store_->remember(agent_, "peer fact", MemorySource::Conversation, "episodic", {}, std::nullopt,
                                     std::string_view("peer-b"));
  ASSERT_TRUE(alpha && beta && gamma && theirs && peer);
  const std::vector<float> q{1, 0};
  // A well-formed id without a row, as an index may return when it lags behind the database.
  const std::string missing = types::MemoryId::random().to_string();

  struct Case {
    std::string label;
    std::vector<std::pair<std::string, float>> hits;
    std::string query;
    types::MemoryFilter filter;
    std::vector<std::string> expected;       // contents, in order
    // Tells a scored result from one found by text alone; the score itself is not compared.
    std::vector<bool> has_similarity;        // per expected
  };
  types::MemoryFilter mine = types::MemoryFilter::radur(agent_);
  types::MemoryFilter mine_peer_a = mine;
  mine_peer_a.peer_id = "peer-a";
  types::MemoryFilter floor = mine;
  floor.min_similarity = 0.1f;
  // In the first case five hits shrink to two: the malformed id, the id without a row and the
  // second mention of beta drop out, and the rest keep their order. A similarity floor removes
  // results without a score, even where the row matched the text. In the last case the index puts
  // gamma ahead of beta, but beta is also found by the text pass, and the combined rank moves it
  // to the front.
  const std::vector<Case> cases = {
      {"hit order kept without a query; junk, missing and duplicate ids dropped",
       {{beta->to_string(), 0.9f}, {"not-a-uuid", 0.8f}, {missing, 0.7f}, {alpha->to_string(), 0.6f},
        {beta->to_string(), 0.5f}},
       "", mine, {"beta fact", "alpha fact"}, {true, true}},
      {"another agent's hit is dropped though the index returned it",
       {{theirs->to_string(), 0.9f}, {alpha->to_string(), 0.5f}}, "", mine, {"alpha fact"}, {true}},
      {"another peer's hit is dropped", {{peer->to_string(), 0.9f}}, "", mine_peer_a, {}, {}},
      {"an upper-case id finds its row but no score", {{upper(gamma->to_string()), 0.9f}}, "", mine,
       {"gamma note"}, {false}},
      {"an upper-case id falls to a similarity floor", {{upper(gamma->to_string()), 0.9f}}, "", floor, {}, {}},
      {"an empty index leaves the text pass", {}, "alpha", mine, {"alpha fact"}, {false}},
      {"text-only results fall to a similarity floor", {}, "alpha", floor, {}, {}},
      {"found by both ranks first", {{gamma->to_string(), 0.9f}, {beta->to_string(), 0.8f}}, "beta", mine,
       {"beta fact", "gamma note"}, {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    index->hits = c.hits;
    // The filter goes along with each recall because the scripted index does not apply it; the
    // rows read from the database are what it is checked against.
    auto found = store_->recall(c.query, 10, c.filter, std::span<const float>(q), false);
    ASSERT_TRUE(found) << found.error().display();
    std::vector<std::string> contents;
    std::vector<bool> scored;
    for (const auto& f : *found) {
      contents.push_back(f.content);
      scored.push_back(f.similarity.has_value());
    }
    EXPECT_EQ(contents, c.expected);
    EXPECT_EQ(scored, c.has_similarity);
  }
  // A recall of 10 asks the index for 20, which leaves room for hits that are dropped once their
  // rows have been read.
  EXPECT_EQ(index->asked.front(), 20u);

  // The surplus equals the limit but stops at 100: 0 asks for 0, 100 for 200, and 1000 for 1100
  // instead of 2000.
  for (const auto& [limit, asked] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {100, 200}, {1000, 1100}}) {
    auto found = store_->recall("", limit, mine, std::span<const float>(q), false);
    ASSERT_TRUE(found);
    EXPECT_EQ(index->asked.back(), asked);
    if (limit == 0) EXPECT_TRUE(found->empty());
  }

  // A failed search fails the recall: no quiet fallback to the local scan.
  index->down = true;
  auto failed = store_->recall("fact", 10, mine, std::span<const float>(q), false);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("HTTP vector search"), std::string::npos);
}

TEST_F(SemanticStoreTest, CensusCountsLiveVectorsByModelStamp) {
  // Runs the count anew on each call. On an error the failure is recorded and an empty map
  // returned, so the test can go on.
  auto census = [&] {
    auto counted = embedding_model_census(*store_->pool());
    EXPECT_TRUE(counted) << counted.error().display();
    return counted.value_or(std::map<std::string, std::uint64_t>{});
  };
  EXPECT_TRUE(census().empty());

  const std::vector<float> v{1, 0};
  store_->set_embedding_model("openai/m1");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(remember("stamped", {}, v));
  ASSERT_TRUE(remember("no vector"));  // not counted
  auto gone = remember("forgotten", {}, v);
  ASSERT_TRUE(gone);
  // Clears the stamp, so the vectors stored from here on carry no model name.
  store_->set_embedding_model("");
  EXPECT_EQ(store_->active_embedding_model(), std::nullopt);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(remember("before stamps", {}, v));  // NULL stamp
  auto empty = remember("empty stamp", {}, v);
  ASSERT_TRUE(empty);
  {
    auto c = store_->pool()->get();
    ASSERT_TRUE(c);
    // Writes two states by hand: a stamp that is an empty string instead of NULL, and a deleted
    // row that still has its vector and model name.
    ASSERT_TRUE((*c)->execute_batch("UPDATE memories SET embedding_model = '' WHERE id = '" + empty->to_string() +
                                    "'; UPDATE memories SET deleted = 1 WHERE id = '" + gone->to_string() + "'"));
  }
  // The unstamped group is 3 because two NULL stamps and one empty stamp count together. The model
  // also has 3: four vectors were stored under it and one was deleted.
  const std::map<std::string, std::uint64_t> expected{{std::string(kUnstampedEmbeddings), 3}, {"openai/m1", 3}};
  EXPECT_EQ(census(), expected);

  // What start-up warns about: every model but the active one.
  EXPECT_EQ(stale_embedding_summary(expected, "openai/m1"), "(unstamped, pre-v51)=3");
  // With an active model that has no vectors yet, both groups are stale. They are listed in key
  // order, where "(" sorts before letters.
  EXPECT_EQ(stale_embedding_summary(expected, "cohere/x"), "(unstamped, pre-v51)=3, openai/m1=3");
  // Nothing stale gives an empty text, so a caller can tell from it that there is nothing to warn
  // about.
  EXPECT_EQ(stale_embedding_summary({{"openai/m1", 3}}, "openai/m1"), "");
}

}  // namespace
}  // namespace corvexa::memory
