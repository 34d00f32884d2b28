/*
 * Tests the graph of entities and relations over a real database: how the ends of a relation find
 * their entities, how peer scopes divide one agent's graph, and how much a single query returns.
 * Each test writes entities, then relations between them, and reads the result back with an empty
 * pattern. One random agent id serves the whole fixture, so the scopes differ only by peer.
 */
#include "memory/knowledge/knowledge_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/db/database.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

using types::EntityKind;
using types::EntityType;
using types::RelationKind;
using types::RelationType;

class KnowledgeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_ / "corvexa.db", 2);
    ASSERT_TRUE(pool) << pool.error().display();
    store_.emplace(*pool);
  }

  // Returns the id the store settled on: the given one, or a new one of 36 characters when the id
  // is empty.
  std::string entity(std::string id, std::string name, std::optional<std::string_view> peer = std::nullopt) {
    types::Entity e{std::move(id), EntityType(EntityKind::Person), std::move(name), {}, {}, {}};
    auto stored = store_->add_entity(e, agent_, peer);
    EXPECT_TRUE(stored) << stored.error().display();
    return stored.value_or("");
  }
  // Returns nothing so that it may use a fatal check; that check ends only this helper, and the
  // calling test runs on.
  void relate(std::string source, std::string target, std::optional<std::string_view> peer = std::nullopt) {
    types::Relation r{std::move(source), RelationType(RelationKind::KnowsAbout), std::move(target), {}, 0.5f, {}};
    auto stored = store_->add_relation(r, agent_, peer);
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(stored->size(), 36u);
  }
  // The empty pattern narrows nothing, so just the agent, the peer and the query's own limit
  // decide what comes back.
  std::vector<types::GraphMatch> query(std::optional<std::string_view> peer = std::nullopt) {
    auto found = store_->query_graph_scoped(types::GraphPattern{}, agent_, peer);
    EXPECT_TRUE(found) << found.error().display();
    return found ? *found : std::vector<types::GraphMatch>{};
  }

  corvexa::testing::TempDir dir_;
  // Optional because the store needs the pool, which exists only once SetUp has opened the
  // database.
  std::optional<KnowledgeStore> store_;
  std::string agent_ = types::RadurId::random().to_string();
};

TEST_F(KnowledgeStoreTest, EndpointsResolveByIdOrByNameAndUnresolvedOnesAreLeftOut) {
  const std::string ann = entity("", "Ann");
  EXPECT_EQ(ann.size(), 36u);
  entity("bob-id", "Bob");
  relate("Ann", "bob-id");
  // Storing a relation to an unknown name succeeds; it is the query that drops it, hence one match
  // from two relations.
  relate(ann, "Nobody");
  const auto found = query();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].source.id, ann);
  EXPECT_EQ(found[0].target.name, "Bob");
  EXPECT_EQ(found[0].relation.confidence, 0.5f);
}

TEST_F(KnowledgeStoreTest, PeerScopesAreKeptApart) {
  entity("a", "A", "peer-1");
  entity("b", "B", "peer-1");
  // The ids repeat those of peer-1, yet both pairs are kept, so an id is unique only within its
  // scope.
  entity("a", "A");
  entity("b", "B");
  relate("a", "b", "peer-1");
  relate("a", "b");
  EXPECT_EQ(query("peer-1").size(), 1u);
  EXPECT_EQ(query("peer-2").size(), 0u);
  EXPECT_EQ(query().size(), 2u);  // no peer given: every scope of the agent
}

TEST_F(KnowledgeStoreTest, QueryAnswersAtMostOneHundredMatchesOldestFirst) {
  entity("a", "A");
  for (int i = 0; i < 105; ++i) {
    entity("t" + std::to_string(i), "T" + std::to_string(i));
    relate("a", "t" + std::to_string(i));
  }
  const auto found = query();
  ASSERT_EQ(found.size(), 100u);
  // The 105 relations are cut to the first hundred written, and t100 to t104 are lost. Order by
  // text would put t100 right after t10, so these two ends also prove the order of writing.
  EXPECT_EQ(found.front().target.id, "t0");
  EXPECT_EQ(found.back().target.id, "t99");
}

}  // namespace
}  // namespace corvexa::memory
